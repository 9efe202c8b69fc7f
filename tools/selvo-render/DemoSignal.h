#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kov::selvo::render
{
// The built-in demo: three seconds of stereo with two kick-drum hits, two snare-like hits and a short
// two-note tone, so that a listener hears the reverb on both transients and a sustained sound. The same
// samples for the same rate on every call.
juce::AudioBuffer<float> makeDemoSignal(double sampleRate);

inline constexpr double demoLengthSeconds = 3.0;
} // namespace kov::selvo::render
