#pragma once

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

// The top of the "predelay" range, in milliseconds.
inline constexpr float maxPreDelayMilliseconds = 150.0f;

// The saved state's property that names the impulse-response file in use (absent or empty: synthetic).
inline constexpr const char* irFilePathProperty = "irFilePath";
} // namespace kov::selvo
