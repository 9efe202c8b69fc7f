#pragma once

#include "impulse/SyntheticImpulseResponse.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace kov::selvo
{
// One SyntheticSettings value shared lock-free between the threads that build responses and the audio
// thread that watches the parameters: packed into 64 bits, so every load and store is one atomic access.
// The decay keeps all its bits; tone and width keep steps of 1 / 10000 (far finer than the parameters'
// 0.1 % steps) and the character 0..15, so two settings a parameter can hold never pack alike.
class SynthesisSettingsCell
{
public:
    // The packed form; pack() of a stored value gives the same bits back.
    static uint64_t pack(const SyntheticSettings& settings) noexcept;
    static SyntheticSettings unpack(uint64_t bits) noexcept;

    // None: no build yet (compares unequal to every packed value).
    static constexpr uint64_t none = ~uint64_t{0};

    std::optional<SyntheticSettings> load() const noexcept
    {
        const uint64_t bits = cell.load(std::memory_order_relaxed);
        if (bits == none)
            return std::nullopt;
        return unpack(bits);
    }

    // The packed form of the value held (none before the first store).
    uint64_t loadPacked() const noexcept { return cell.load(std::memory_order_relaxed); }

    void store(const SyntheticSettings& settings) noexcept
    {
        cell.store(pack(settings), std::memory_order_relaxed);
    }

private:
    std::atomic<uint64_t> cell{none};
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "the audio thread must not lock");
};
} // namespace kov::selvo
