#pragma once

// Checks on audio shared by the tests and the fuzz targets (header-only: the fuzzers link no test helpers).

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>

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

// The largest difference between two renders relative to the reference's peak, in dB (-infinity when
// they are identical; +infinity when their shapes differ or the reference is silent).
inline double differenceDb(const juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& reference)
{
    if (audio.getNumChannels() != reference.getNumChannels() ||
        audio.getNumSamples() != reference.getNumSamples() || reference.getNumSamples() == 0)
        return std::numeric_limits<double>::infinity();

    double largest = 0.0, peak = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            largest = std::max(largest, std::abs(static_cast<double>(audio.getSample(c, i)) -
                                                 static_cast<double>(reference.getSample(c, i))));
            peak = std::max(peak, std::abs(static_cast<double>(reference.getSample(c, i))));
        }
    if (peak == 0.0)
        return std::numeric_limits<double>::infinity();
    return largest == 0.0 ? -std::numeric_limits<double>::infinity() : 20.0 * std::log10(largest / peak);
}
} // namespace kov::selvo::test
