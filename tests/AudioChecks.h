#pragma once

// Checks on audio shared by the tests and the fuzz targets (header-only: the fuzzers link no test helpers).

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace kov::selvo::test
{
// Whether every sample is a finite number.
inline bool allFinite(const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* data = buffer.getReadPointer(c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(data[i]))
                return false;
    }
    return true;
}
} // namespace kov::selvo::test
