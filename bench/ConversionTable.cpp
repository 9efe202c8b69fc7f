// --conversion: how impulse responses at another rate are converted, in every direction between 44.1, 48,
// 88.2, 96 and 192 kHz, by three converters: ours before (JUCE's ResamplingAudioSource, kept here for the
// comparison), ours now (irload::resample, libsoxr) and JUCE's own juce::dsp::Convolution (its response read
// back as the output for a unit impulse). Measured with tone bursts (tests/RateConversionChecks.h): the
// passband deviation at 1, 10, 15, 18 and 20 kHz where below the lower Nyquist frequency, the strongest image
// or alias of the tones near and above it, and the sample where a band-limited direct sound lands.

#include "RateConversionChecks.h"
#include "SelvoBench.h"
#include "dsp/impulse/ImpulseFileLoader.h"

#include <cstdio>
#include <numeric>
#include <string>

namespace kov::selvo::bench
{
juce::AudioBuffer<float> resampleByInterpolation(const juce::AudioBuffer<float>& buffer, double sourceRate,
                                                 double destRate)
{
    if (sourceRate == destRate)
        return buffer;

    // The source only reads the buffer it refers to.
    juce::MemoryAudioSource memorySource(const_cast<juce::AudioBuffer<float>&>(buffer), false);
    juce::ResamplingAudioSource resampler(&memorySource, false, buffer.getNumChannels());

    const int length = irload::resampledLength(buffer.getNumSamples(), sourceRate, destRate);
    resampler.setResamplingRatio(sourceRate / destRate);
    resampler.prepareToPlay(length, sourceRate);

    juce::AudioBuffer<float> result(buffer.getNumChannels(), length);
    resampler.getNextAudioBlock({&result, 0, result.getNumSamples()});
    return result;
}

namespace
{
// JUCE's convolution with the response queued at sourceRate and prepared at destRate (which applies it on
// this thread), run on a unit impulse: the response it convolves with, its level (sourceRate / destRate)
// taken out.
juce::AudioBuffer<float> throughJuceConvolution(const juce::AudioBuffer<float>& response, double sourceRate,
                                                double destRate)
{
    constexpr int block = 4096;
    juce::dsp::Convolution convolution;
    auto copy = response;
    convolution.loadImpulseResponse(std::move(copy), sourceRate, juce::dsp::Convolution::Stereo::no,
                                    juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    convolution.prepare({destRate, static_cast<juce::uint32>(block), 1});
    juce::AudioBuffer<float> out(1, irload::resampledLength(response.getNumSamples(), sourceRate, destRate));
    out.clear();
    out.setSample(0, 0, 1.0f);
    for (int start = 0; start < out.getNumSamples(); start += block)
    {
        juce::dsp::AudioBlock<float> part(
            out.getArrayOfWritePointers(), 1, static_cast<size_t>(start),
            static_cast<size_t>(juce::jmin(block, out.getNumSamples() - start)));
        convolution.process(juce::dsp::ProcessContextReplacing<float>(part));
    }
    out.applyGain(static_cast<float>(destRate / sourceRate));
    return out;
}

juce::AudioBuffer<float> ours(const juce::AudioBuffer<float>& response, double sourceRate, double destRate)
{
    return irload::resample(response, sourceRate, destRate);
}

std::string formatDb(double db)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.3f", db);
    return text;
}
} // namespace

void conversionTable()
{
    const double rates[] = {44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
    const struct
    {
        const char* name;
        test::Converter convert;
    } converters[] = {
        {"ours before (ResamplingAudioSource)", resampleByInterpolation},
        {"ours (libsoxr)", ours},
        {"juce::dsp::Convolution", throughJuceConvolution},
    };

    std::printf(
        "\n| direction (kHz) | converter | 1 kHz | 10 kHz | 15 kHz | 18 kHz | 20 kHz | strongest image or "
        "alias: dB (tone → where, kHz) | direct sound: sample (expected) |\n"
        "|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (double from : rates)
        for (double to : rates)
        {
            if (from == to)
                continue;
            const double lowerNyquist = std::min(from, to) / 2;
            const auto step = static_cast<int>(from) / std::gcd(static_cast<int>(from), static_cast<int>(to));
            const int at = step * (400 / step + 1);
            const auto pulse = test::bandLimitedPulse(at + 1000, at, from, to);
            for (const auto& c : converters)
            {
                std::string row = juce::String(from / 1000.0).toStdString() + " → " +
                                  juce::String(to / 1000.0).toStdString() + " | " + c.name + " | ";
                for (double frequency : {1000.0, 10000.0, 15000.0, 18000.0, 20000.0})
                    row += (frequency < lowerNyquist
                                ? formatDb(test::passbandDeviationDb(c.convert, from, to, frequency))
                                : std::string("—")) +
                           " | ";
                double worst = -1000.0, worstTone = 0.0, worstWhere = 0.0;
                for (double tone : test::edgeTones(from, to))
                {
                    double where = 0.0;
                    const double level = test::strongestSpuriousDb(c.convert, from, to, tone, where);
                    if (level > worst)
                    {
                        worst = level;
                        worstTone = tone;
                        worstWhere = where;
                    }
                }
                char spurious[96];
                std::snprintf(spurious, sizeof spurious, "%.1f (%.2f → %.2f)", worst, worstTone / 1000.0,
                              worstWhere / 1000.0);
                char onset[64];
                std::snprintf(onset, sizeof onset, "%d (%lld)", test::peakSample(c.convert(pulse, from, to)),
                              std::llround(at * to / from));
                std::printf("| %s%s | %s |\n", row.c_str(), spurious, onset);
                std::fflush(stdout);
            }
        }
}
} // namespace kov::selvo::bench
