#pragma once

// Shared by the fuzz targets: invariant checks that stop the run, and the processor they drive.

#include "AudioChecks.h"
#include "plugin/SelvoProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kov::selvo::fuzz
{
// A broken invariant is a finding: libFuzzer saves the input that caused the abort.
inline void require(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "==selvo fuzz== invariant broken: %s\n", what);
        std::fflush(stderr);
        std::abort();
    }
}

using kov::selvo::test::allFinite;

// A stereo block of ordinary programme material: a 440 Hz tone at -6 dB, continuing across calls.
inline void fillWithTone(juce::AudioBuffer<float>& block, double sampleRate, int64_t& position)
{
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        const auto t = static_cast<double>(position + i) / sampleRate;
        const auto value =
            static_cast<float>(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * t));
        for (int c = 0; c < block.getNumChannels(); ++c)
            block.setSample(c, i, value);
    }
    position += block.getNumSamples();
}

// Processes blocks of the tone and requires every output sample to be finite.
inline void requireFiniteOutput(SelvoProcessor& processor, double sampleRate, int blockSize, int numBlocks)
{
    static int64_t position = 0;
    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < numBlocks; ++b)
    {
        fillWithTone(block, sampleRate, position);
        processor.processBlock(block, midi);
        require(allFinite(block), "the processor's output is not finite");
    }
}
} // namespace kov::selvo::fuzz
