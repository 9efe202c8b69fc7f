#pragma once

// Measuring a sample-rate converter with tone bursts, shared by the tests and the benchmark (header-only).
// A burst is a sine under a Kaiser window (beta 20: its sidelobes lie far below -150 dB), so that the
// spectrum of a converted burst shows the converter's own errors only: the tone's level against that of the
// same burst made directly at the new rate (the passband), and every other component (images and aliases).
// Spectra are computed in double precision.

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace kov::selvo::test
{
// A converter under test: a one-channel response at sourceRate in, the same at destRate out (the length is
// the converter's).
using Converter = std::function<juce::AudioBuffer<float>(const juce::AudioBuffer<float>&, double sourceRate,
                                                         double destRate)>;

inline double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200 && term > 1e-20 * sum; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The window at time t of a burst lasting duration seconds (0 outside it).
inline double kaiserAt(double t, double duration)
{
    constexpr double beta = 20.0;
    const double x = 2.0 * t / duration - 1.0;
    if (x <= -1.0 || x >= 1.0)
        return 0.0;
    return besselI0(beta * std::sqrt(1.0 - x * x)) / besselI0(beta);
}

// A one-channel burst of amplitude 1 at frequency Hz, sampled at rate: the continuous burst of the given
// duration, so that bursts made at two rates are the same signal.
inline juce::AudioBuffer<float> toneBurst(double rate, double frequency, double duration)
{
    const int length = static_cast<int>(std::lround(duration * rate));
    juce::AudioBuffer<float> burst(1, length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        burst.setSample(0, i,
                        static_cast<float>(kaiserAt(t, duration) *
                                           std::sin(2.0 * juce::MathConstants<double>::pi * frequency * t)));
    }
    return burst;
}

// |sum x[n] e^(-j 2 pi f n / rate)| over the first channel: a burst's level at its own frequency.
inline double levelAt(const juce::AudioBuffer<float>& audio, double rate, double frequency)
{
    std::complex<double> sum;
    const double step = -2.0 * juce::MathConstants<double>::pi * frequency / rate;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        sum += static_cast<double>(audio.getSample(0, i)) * std::polar(1.0, step * i);
    return std::abs(sum);
}

// Magnitudes of the first channel's spectrum, zero-padded to a power of two at least four times its length
// (bins 0 to size / 2).
inline std::vector<double> magnitudeSpectrum(const juce::AudioBuffer<float>& audio, int& size)
{
    size = 1;
    while (size < 4 * audio.getNumSamples())
        size *= 2;
    std::vector<std::complex<double>> x(static_cast<size_t>(size));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        x[static_cast<size_t>(i)] = audio.getSample(0, i);

    // Iterative radix-2 transform.
    const auto n = static_cast<size_t>(size);
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const auto w = std::polar(1.0, -2.0 * juce::MathConstants<double>::pi / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> wk = 1.0;
            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto u = x[i + k], v = x[i + k + len / 2] * wk;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
    std::vector<double> magnitudes(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k)
        magnitudes[k] = std::abs(x[k]);
    return magnitudes;
}

inline double toDb(double ratio)
{
    return 20.0 * std::log10(std::max(ratio, 1e-30));
}

// The deviation (dB) of a tone at frequency through the converter from the same burst made at destRate.
inline double passbandDeviationDb(const Converter& convert, double sourceRate, double destRate,
                                  double frequency, double duration = 0.1)
{
    const auto converted = convert(toneBurst(sourceRate, frequency, duration), sourceRate, destRate);
    const auto ideal = toneBurst(destRate, frequency, duration);
    return toDb(levelAt(converted, destRate, frequency) / levelAt(ideal, destRate, frequency));
}

// The strongest component (dB re the tone's own level without loss) of a converted tone at frequency, other
// than the tone itself (the bins within guard Hz of it, when it lies below the new Nyquist frequency);
// frequencyOut says where it is.
inline double strongestSpuriousDb(const Converter& convert, double sourceRate, double destRate,
                                  double frequency, double& frequencyOut, double duration = 0.1,
                                  double guard = 250.0)
{
    const auto converted = convert(toneBurst(sourceRate, frequency, duration), sourceRate, destRate);
    int size = 0;
    const auto spectrum = magnitudeSpectrum(converted, size);
    const double reference = levelAt(toneBurst(destRate, frequency, duration), destRate, frequency);
    double strongest = 0.0;
    frequencyOut = 0.0;
    for (size_t k = 0; k < spectrum.size(); ++k)
    {
        const double f = static_cast<double>(k) * destRate / size;
        if (frequency < destRate / 2 && std::abs(f - frequency) <= guard)
            continue;
        if (spectrum[k] > strongest)
        {
            strongest = spectrum[k];
            frequencyOut = f;
        }
    }
    return toDb(strongest / reference);
}

// The tones whose images and aliases are measured in a direction: near the lower Nyquist frequency below it
// (images of the interpolation), and, converting down, above it up to the source's Nyquist frequency (what
// would alias).
inline std::vector<double> edgeTones(double sourceRate, double destRate)
{
    const double lower = std::min(sourceRate, destRate) / 2;
    std::vector<double> tones{0.95 * lower, 0.98 * lower};
    if (sourceRate > destRate)
    {
        const double upper = sourceRate / 2;
        tones.push_back(1.02 * lower);
        tones.push_back((lower + upper) / 2);
        tones.push_back(0.98 * upper);
    }
    return tones;
}

// A band-limited pulse (a Hann-windowed sinc at 0.4 of the lower Nyquist frequency) centred on sample centre,
// length samples at sourceRate: a direct sound whose converted peak must land at centre x destRate /
// sourceRate.
inline juce::AudioBuffer<float> bandLimitedPulse(int length, int centre, double sourceRate, double destRate)
{
    juce::AudioBuffer<float> pulse(1, length);
    pulse.clear();
    const double cutoff = 0.4 * std::min(sourceRate, destRate) / 2 / sourceRate; // cycles per sample
    constexpr int halfWidth = 200;
    for (int i = std::max(0, centre - halfWidth); i < std::min(length, centre + halfWidth + 1); ++i)
    {
        const double t = i - centre;
        const double window = 0.5 + 0.5 * std::cos(juce::MathConstants<double>::pi * t / halfWidth);
        const double sinc = t == 0.0 ? 2.0 * cutoff
                                     : std::sin(2.0 * juce::MathConstants<double>::pi * cutoff * t) /
                                           (juce::MathConstants<double>::pi * t);
        pulse.setSample(0, i, static_cast<float>(window * sinc));
    }
    return pulse;
}

// The sample of the largest magnitude in the first channel.
inline int peakSample(const juce::AudioBuffer<float>& audio)
{
    int peak = 0;
    for (int i = 1; i < audio.getNumSamples(); ++i)
        if (std::abs(audio.getSample(0, i)) > std::abs(audio.getSample(0, peak)))
            peak = i;
    return peak;
}
} // namespace kov::selvo::test
