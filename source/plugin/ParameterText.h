#pragma once

#include <juce_core/juce_core.h>

namespace kov::selvo
{
// Parameter identifiers, in the host's parameter order.
namespace ParamID
{
inline constexpr const char* character = "character";
inline constexpr const char* decay = "decay";
inline constexpr const char* tone = "tone";
inline constexpr const char* predelay = "predelay";
inline constexpr const char* width = "width";
inline constexpr const char* mix = "mix";
inline constexpr const char* bypass = "bypass";
} // namespace ParamID

// The five synthetic characters, in choice order.
juce::StringArray characterNames();

// "1.80 s": two decimals, rounded to the nearest hundredth.
juce::String decayValueText(float seconds);

// "55 %": truncated toward zero, never rounded up (99.9 shows as 99 %).
juce::String percentValueText(float percent);
} // namespace kov::selvo
