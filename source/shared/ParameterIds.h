#pragma once

#include <cmath>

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

// The top of the "predelay" range, in milliseconds and in seconds.
inline constexpr float maxPreDelayMilliseconds = 150.0f;
inline constexpr double maxPreDelaySeconds = maxPreDelayMilliseconds / 1000.0;

// The longest delay the pre-delay line is prepared for at sampleRate: the top of the range plus 10 ms of
// headroom, rounded up, and three samples more.
inline int preDelayLineSamples(double sampleRate)
{
    constexpr double lineSeconds = (maxPreDelayMilliseconds + 10.0) / 1000.0;
    return static_cast<int>(std::ceil(sampleRate * lineSeconds)) + 3;
}

// The saved state's property that names the impulse-response file in use (absent or empty: synthetic).
inline constexpr const char* irFilePathProperty = "irFilePath";
} // namespace kov::selvo
