/*
 * Synthesises the demo by mixing five short sounds into one cleared stereo buffer. makeDemoSignal
 * allocates the buffer and places each sound by its start time in seconds; the helpers add to what
 * is already there, so sounds may overlap. Times, decays and pitches are given in seconds and
 * hertz and converted with the sample rate, which keeps the timing the same at every rate.
 */
#include "DemoSignal.h"

#include <cmath>

namespace kov::selvo::render
{
namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

int samplesFor(double seconds, double sampleRate)
{
    // Rounds to the nearest sample, since plain truncation could lose one when a product falls
    // just below a whole number.
    return static_cast<int>(std::lround(seconds * sampleRate));
}

// A falling sine sweep under a short decay, the same on both channels.
void addKick(juce::AudioBuffer<float>& out, double start, double sampleRate)
{
    const int first = samplesFor(start, sampleRate);
    // Cut to what is left of the buffer, because addSample must not go past its end. A start
    // beyond the end gives a negative length and the loop does not run.
    const int length = juce::jmin(samplesFor(0.45, sampleRate), out.getNumSamples() - first);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        // Starts at 158 Hz and falls towards 48 Hz; after 35 ms it is at about 88 Hz.
        const double frequency = 48.0 + 110.0 * std::exp(-t / 0.035);
        // The phase is summed step by step because the frequency changes with each sample.
        // Computing it as frequency times t would bend the sweep.
        phase += twoPi * frequency / sampleRate;
        const auto sample = static_cast<float>(0.8 * std::exp(-t / 0.11) * std::sin(phase));
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            out.addSample(ch, first + i, sample);
    }
}

// A noise burst with a little body; each channel has its own noise and its own level (a slight pan).
void addSnare(juce::AudioBuffer<float>& out, double start, double sampleRate, float leftGain, float rightGain,
              juce::int64 seed)
{
    const int first = samplesFor(start, sampleRate);
    const int length = juce::jmin(samplesFor(0.3, sampleRate), out.getNumSamples() - first);
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        // Seeded anew for each call and channel, which makes the noise repeatable and different on
        // the two sides.
        juce::Random noise(seed + ch);
        const float gain = ch == 0 ? leftGain : rightGain;
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            const double body = 0.25 * std::exp(-t / 0.04) * std::sin(twoPi * 185.0 * t);
            const double hiss = 0.45 * std::exp(-t / 0.065) * (2.0 * noise.nextDouble() - 1.0);
            out.addSample(ch, first + i, gain * static_cast<float>(body + hiss));
        }
    }
}

// Two notes a fifth apart with a soft attack and a decaying release.
void addTone(juce::AudioBuffer<float>& out, double start, double duration, double sampleRate)
{
    const int first = samplesFor(start, sampleRate);
    const int length = juce::jmin(samplesFor(duration, sampleRate), out.getNumSamples() - first);
    const double attack = 0.01;
    // For the 0.7 s tone the release starts at 0.45 s. Its last 0.25 s span five time constants,
    // so the level is below 1% when the tone is cut off.
    const double releaseStart = duration - 0.25;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        double envelope = juce::jmin(1.0, t / attack);
        if (t > releaseStart)
            envelope *= std::exp(-(t - releaseStart) / 0.05);
        const double tone = 0.3 * std::sin(twoPi * 440.0 * t) + 0.15 * std::sin(twoPi * 659.25 * t) +
                            0.05 * std::sin(twoPi * 880.0 * t);
        const auto sample = static_cast<float>(envelope * tone);
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            out.addSample(ch, first + i, sample);
    }
}
} // namespace

juce::AudioBuffer<float> makeDemoSignal(double sampleRate)
{
    juce::AudioBuffer<float> out(2, samplesFor(demoLengthSeconds, sampleRate));
    // A new AudioBuffer holds undefined samples, and the helpers only add.
    out.clear();

    addKick(out, 0.10, sampleRate);
    addSnare(out, 0.50, sampleRate, 0.9f, 0.7f, 0x5e1f0);
    addKick(out, 0.90, sampleRate);
    // The seed is two above the first snare's because each channel adds its index: four different
    // noise sequences result.
    addSnare(out, 1.30, sampleRate, 0.7f, 0.9f, 0x5e1f2);
    addTone(out, 1.85, 0.7, sampleRate);
    return out;
}
} // namespace kov::selvo::render
