/*
 * Packs the synthesis settings into one 64-bit word and back: the decay's raw float bits in bits 0
 * to 31, tone in 32 to 45, width in 46 to 59, character in 60 to 63.
 */
#include "plugin/SynthesisSettingsCell.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kov::selvo
{
namespace
{
constexpr float fractionSteps = 10000.0f;
constexpr uint64_t fractionMask = (uint64_t{1} << 14) - 1;

uint64_t packFraction(float value)
{
    // The ceiling of 1.6 gives at most 16000 steps, which fits the 14-bit field (up to 16383).
    const float steps = std::round(std::clamp(value, 0.0f, 1.6f) * fractionSteps); // NaN packs as 0
    return std::isnan(steps) ? 0 : static_cast<uint64_t>(steps) & fractionMask;
}
} // namespace

uint64_t SynthesisSettingsCell::pack(const SyntheticSettings& settings) noexcept
{
    uint32_t decayBits = 0;
    std::memcpy(&decayBits, &settings.decay, sizeof(decayBits));
    // Stopping at 14 keeps the top four bits from all being set, so no packed value can equal
    // none.
    const auto character = static_cast<uint64_t>(std::clamp(settings.character, 0, 14));
    return uint64_t{decayBits} | packFraction(settings.tone01) << 32 | packFraction(settings.width01) << 46 |
           character << 60;
}

SyntheticSettings SynthesisSettingsCell::unpack(uint64_t bits) noexcept
{
    SyntheticSettings settings;
    const auto decayBits = static_cast<uint32_t>(bits);
    std::memcpy(&settings.decay, &decayBits, sizeof(decayBits));
    settings.tone01 = static_cast<float>((bits >> 32) & fractionMask) / fractionSteps;
    settings.width01 = static_cast<float>((bits >> 46) & fractionMask) / fractionSteps;
    settings.character = static_cast<int>(bits >> 60);
    return settings;
}
} // namespace kov::selvo
