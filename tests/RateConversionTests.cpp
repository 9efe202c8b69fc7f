// The conversion of impulse responses to the processing rate (irload's steps): flat, free of images and
// aliases, without added delay, and no conversion at all at the processing rate.

#include "RateConversionChecks.h"
#include "impulse/ImpulseFileLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

using namespace kov::selvo;
using namespace kov::selvo::test;

namespace
{
const double rates[] = {44100.0, 48000.0, 88200.0, 96000.0, 192000.0};

struct Direction
{
    double from, to;
};

// Every pair of different rates, both ways.
std::vector<Direction> everyDirection()
{
    std::vector<Direction> directions;
    for (double from : rates)
        for (double to : rates)
            if (from != to)
                directions.push_back({from, to});
    return directions;
}

juce::AudioBuffer<float> converted(const juce::AudioBuffer<float>& response, double from, double to)
{
    return irload::forProcessingRate(response, from, to, irload::Normalise::no);
}

// forProcessingRate without its level: it scales by from / to when it does not normalise.
juce::AudioBuffer<float> convertedAtUnitGain(const juce::AudioBuffer<float>& response, double from, double to)
{
    auto result = converted(response, from, to);
    result.applyGain(static_cast<float>(to / from));
    return result;
}
} // namespace

// Flat within 0.1 dB up to 0.9 of the lower Nyquist frequency, and every image and alias of a tone near and
// above it at -100 dB or below (the converter's own are near -120 dB; the measurement's floor is far lower).
TEST(RateConversion, EveryDirectionIsFlatAndFreeOfImagesAndAliases)
{
    for (const auto& d : everyDirection())
    {
        SCOPED_TRACE(juce::String(d.from) + " Hz to " + juce::String(d.to) + " Hz");
        const double lowerNyquist = std::min(d.from, d.to) / 2;
        for (double frequency : {1000.0, 10000.0, 0.5 * lowerNyquist, 0.9 * lowerNyquist})
        {
            const double deviation = passbandDeviationDb(convertedAtUnitGain, d.from, d.to, frequency);
            EXPECT_LE(std::abs(deviation), 0.1) << frequency << " Hz";
        }
        for (double frequency : edgeTones(d.from, d.to))
        {
            double where = 0.0;
            const double spurious = strongestSpuriousDb(convertedAtUnitGain, d.from, d.to, frequency, where);
            EXPECT_LE(spurious, -100.0) << "a tone at " << frequency << " Hz gives " << where << " Hz";
        }
    }
}

// A direct sound at sample n stays at n x to / from, to a thousandth of a sample: the converter's own delay
// is taken out exactly, and normalising moves nothing.
TEST(RateConversion, TheDirectSoundKeepsItsSample)
{
    for (const auto& d : everyDirection())
    {
        SCOPED_TRACE(juce::String(d.from) + " Hz to " + juce::String(d.to) + " Hz");
        // The first sample past 400 whose place at the new rate is a whole sample.
        const auto step =
            static_cast<int>(d.from) / std::gcd(static_cast<int>(d.from), static_cast<int>(d.to));
        const int at = step * (400 / step + 1);
        const int expected = static_cast<int>(std::llround(at * d.to / d.from));

        const auto response = irload::forProcessingRate(bandLimitedPulse(at + 1000, at, d.from, d.to), d.from,
                                                        d.to, irload::Normalise::yes);
        const int peak = peakSample(response);
        ASSERT_EQ(peak, expected);
        const float before = response.getSample(0, peak - 1), after = response.getSample(0, peak + 1);
        EXPECT_LE(std::abs(before - after), 1e-3f * response.getSample(0, peak));
    }
}

// At the processing rate nothing is converted: the response is the kept one to the bit, scaled only by the
// normalisation when asked for.
TEST(RateConversion, AtTheProcessingRateTheResponseIsUntouched)
{
    juce::AudioBuffer<float> response(2, 3000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < response.getNumSamples(); ++i)
            response.setSample(c, i,
                               std::sin(0.37f * static_cast<float>(i * (c + 1))) * std::exp(-i / 900.0f));

    for (double rate : rates)
    {
        SCOPED_TRACE(rate);
        const auto plain = irload::forProcessingRate(response, rate, rate, irload::Normalise::no);
        ASSERT_EQ(plain.getNumSamples(), response.getNumSamples());
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(std::memcmp(plain.getReadPointer(c), response.getReadPointer(c),
                                  sizeof(float) * static_cast<size_t>(response.getNumSamples())),
                      0);

        auto normalised = response;
        irload::normalise(normalised);
        const auto played = irload::forProcessingRate(response, rate, rate, irload::Normalise::yes);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(std::memcmp(played.getReadPointer(c), normalised.getReadPointer(c),
                                  sizeof(float) * static_cast<size_t>(response.getNumSamples())),
                      0);
    }
}

// The converted length is the one the tail and the reported size are computed from, and a one-sample
// response (the engine's default unit impulse) stays an impulse at sample 0 at any rate.
TEST(RateConversion, LengthsAndTheOneSampleResponse)
{
    for (const auto& d : everyDirection())
    {
        SCOPED_TRACE(juce::String(d.from) + " Hz to " + juce::String(d.to) + " Hz");
        juce::AudioBuffer<float> response(1, 1001);
        response.clear();
        response.setSample(0, 500, 1.0f);
        EXPECT_EQ(converted(response, d.from, d.to).getNumSamples(),
                  irload::resampledLength(1001, d.from, d.to));

        juce::AudioBuffer<float> impulse(2, 1);
        impulse.setSample(0, 0, 1.0f);
        impulse.setSample(1, 0, -0.5f);
        const auto out = converted(impulse, d.from, d.to);
        ASSERT_EQ(out.getNumSamples(), irload::resampledLength(1, d.from, d.to));
        const auto gain = static_cast<float>(d.from / d.to);
        EXPECT_EQ(out.getSample(0, 0), gain);
        EXPECT_EQ(out.getSample(1, 0), -0.5f * gain);
        EXPECT_EQ(out.getMagnitude(1, out.getNumSamples() - 1), 0.0f);
    }
}

// A float file may hold samples near the largest float. Converted and normalised, it must still give a finite
// response at the reference level, as a file of the same shape at a real level does (found by the file
// fuzzer: a 48075 Hz file of such samples played non-finite samples at 48 kHz).
TEST(RateConversion, SamplesNearTheLargestFloatGiveAFiniteNormalisedResponse)
{
    juce::AudioBuffer<float> real(2, 800);
    juce::Random random(5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < real.getNumSamples(); ++i)
            real.setSample(c, i, (random.nextFloat() - 0.5f) * std::exp(-0.01f * static_cast<float>(i)));
    auto huge = real;
    huge.applyGain(1.0f / huge.getMagnitude(0, huge.getNumSamples()));
    huge.applyGain(3.35e38f);

    for (const double rate : {48000.0, 48075.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        const auto expected = irload::forProcessingRate(real, rate, 48000.0, irload::Normalise::yes);
        const auto played = irload::forProcessingRate(huge, rate, 48000.0, irload::Normalise::yes);
        ASSERT_EQ(played.getNumSamples(), expected.getNumSamples());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < played.getNumSamples(); ++i)
            {
                ASSERT_TRUE(std::isfinite(played.getSample(c, i))) << c << " " << i;
                EXPECT_NEAR(played.getSample(c, i), expected.getSample(c, i), 1e-4f) << c << " " << i;
            }
    }
}
