#pragma once

// How much of a signal's energy lies above a frequency, shared by the tests and selvo-bench (header-only).

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace kov::selvo::test
{
// The energy above cutHz in Hann-windowed frames of 4096 samples (hop 1024) of samples [from, to), against
// each frame's whole energy, in dB: the worst frame's, and all frames' together.
inline std::pair<double, double> energyAboveDb(const float* x, int from, int to, double sampleRate,
                                               double cutHz)
{
    constexpr int order = 12, size = 1 << order;
    juce::dsp::FFT fft(order);
    std::vector<float> frame(2 * size);
    const int cut = static_cast<int>(std::ceil(cutHz * size / sampleRate));
    double worst = -300.0, high = 0.0, all = 0.0;
    for (int at = from; at + size <= to; at += size / 4)
    {
        std::fill(frame.begin(), frame.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            frame[static_cast<size_t>(i)] =
                x[at + i] *
                static_cast<float>(0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * i / size));
        fft.performFrequencyOnlyForwardTransform(frame.data());
        double h = 0.0, a = 0.0;
        for (int k = 1; k <= size / 2; ++k)
        {
            const double e =
                static_cast<double>(frame[static_cast<size_t>(k)]) * frame[static_cast<size_t>(k)];
            a += e;
            h += k >= cut ? e : 0.0;
        }
        worst = std::max(worst, 10.0 * std::log10(std::max(1e-30, h) / std::max(1e-30, a)));
        high += h;
        all += a;
    }
    return {worst, 10.0 * std::log10(std::max(1e-30, high) / std::max(1e-30, all))};
}
} // namespace kov::selvo::test
