#pragma once

// What an impulse-response file may be, shared by the plug-in's loader and the command-line host's check.
namespace kov::selvo::irload
{
// A file whose header states a sample rate outside this range is unreadable (a rate of 1 Hz would resample
// a short file into hours of response). Only the first maxFileSeconds of a longer file are read: a header
// may claim billions of samples that the data does not hold.
inline constexpr double minFileSampleRate = 1000.0;
inline constexpr double maxFileSampleRate = 768000.0;
inline constexpr double maxFileSeconds = 30.0;
} // namespace kov::selvo::irload
