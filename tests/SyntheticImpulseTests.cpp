/*
 * Checks the synthetic impulse response builder against exact numbers: lengths, diffusion delays,
 * reflection positions and energy. Most tests turn plain values into settings, build one or more
 * stereo buffers and compare them with fixed expectations or with a second build. Comparing two
 * builds works because equal settings and an equal rate give bit-equal output. The tests share no
 * buffers, so they can run in any order.
 */
#include "TestHelpers.h"
#include "dsp/impulse/SyntheticImpulseResponse.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kov::selvo;

namespace
{
SyntheticSettings settings(int character, float decay = 1.8f, float tone = 55.0f, float width = 100.0f)
{
    return settingsFromRawValues(static_cast<float>(character), decay, tone, width);
}

// Compares bit patterns rather than values, so even 0.0 and -0.0 count as different. The shape
// check comes first because memcmp reads a's sample count from both buffers.
bool bitIdentical(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp(a.getReadPointer(ch), b.getReadPointer(ch),
                        sizeof(float) * (size_t)a.getNumSamples()) != 0)
            return false;
    return true;
}

// Sums over the channels together, so unit energy means 1.0 for the stereo pair, not for each
// side. Double keeps rounding over tens of thousands of samples well below the 1e-5 tolerance.
double energy(const juce::AudioBuffer<float>& buffer)
{
    double e = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            e += (double)buffer.getSample(ch, i) * buffer.getSample(ch, i);
    return e;
}
} // namespace

TEST(SyntheticImpulse, LengthFollowsScaledDecayAndRate)
{
    struct Case
    {
        int character;
        float decay;
        double rate;
        int length;
    };
    // The length is decay times a factor per character times the rate: character 1 uses 0.7, so
    // 1.8 s becomes 1.26 s and 1.26 x 48000 = 60480. The limits apply after scaling: character 3
    // turns 6.5 s into 8.45 s, which is then cut to 8 s.
    const Case cases[] = {
        {0, 1.8f, 48000.0, 86400},  {1, 1.8f, 48000.0, 60480},  {0, 1.8f, 44100.0, 79380},
        {1, 1.8f, 44100.0, 55566},  {3, 6.0f, 48000.0, 374400}, // Hall: 7.8 s
        {3, 6.5f, 48000.0, 384000},                             // limited to 8 s
        {0, 0.01f, 48000.0, 2400},                              // at least 0.05 s
        {0, 0.2f, 50.0, 16},                                    // at least 16 samples
    };
    for (const auto& c : cases)
    {
        const auto ir = synthesiseImpulseResponse(settings(c.character, c.decay), c.rate);
        EXPECT_EQ(syntheticLength(settings(c.character, c.decay), c.rate), c.length);
        EXPECT_EQ(ir.getNumSamples(), c.length) << c.character << " " << c.decay << " " << c.rate;
        EXPECT_EQ(ir.getNumChannels(), 2);
    }
}

TEST(SyntheticImpulse, DeterministicUnitEnergyForEveryCharacter)
{
    for (int character = 0; character < 5; ++character)
    {
        SCOPED_TRACE(character);
        const auto a = synthesiseImpulseResponse(settings(character, 1.2f, 30.0f, 70.0f), 48000.0);
        const auto b = synthesiseImpulseResponse(settings(character, 1.2f, 30.0f, 70.0f), 48000.0);
        EXPECT_TRUE(bitIdentical(a, b));
        EXPECT_NEAR(energy(a), 1.0, 1e-5);

        const auto otherTone = synthesiseImpulseResponse(settings(character, 1.2f, 31.0f, 70.0f), 48000.0);
        EXPECT_FALSE(bitIdentical(a, otherTone));
    }
}

TEST(SyntheticImpulse, DiffusionStagesPerCharacter)
{
    struct Case
    {
        int character;
        std::vector<int> left, right;
        bool spring;
    };
    // Delays in samples at 44.1 kHz. The right channel's are 13 longer than the left's, except the
    // spring stage, which is 7 longer.
    const Case cases[] = {
        {0, {142, 107}, {155, 120}, false},
        {1, {142, 107}, {155, 120}, false},
        {2, {142, 107, 379, 277, 449}, {155, 120, 392, 290, 462}, false},
        {3, {142, 107, 379}, {155, 120, 392}, false},
        {4, {142, 1234}, {155, 1241}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.character);
        const auto& voicing = characterVoicing(c.character);
        const auto left = diffusionStages(voicing, 0, 44100.0);
        const auto right = diffusionStages(voicing, 1, 44100.0);
        ASSERT_EQ(left.size(), c.left.size());
        ASSERT_EQ(right.size(), c.right.size());
        for (size_t j = 0; j < left.size(); ++j)
        {
            EXPECT_EQ(left[j].length, c.left[j]);
            EXPECT_EQ(right[j].length, c.right[j]);
            const bool springStage = c.spring && j + 1 == left.size();
            EXPECT_FLOAT_EQ(left[j].gain, springStage ? 0.72f : 0.6f);
        }
    }
    // The spring delay scales with the rate and drops the fraction: 1344 samples at 48 kHz is 28
    // ms, which at 44.1 kHz is 1234.8, hence the 1234 above. The right side's 7 extra samples do
    // not scale.
    EXPECT_EQ(diffusionStages(characterVoicing(4), 0, 48000.0).back().length, 1344);
    EXPECT_EQ(diffusionStages(characterVoicing(4), 1, 48000.0).back().length, 1351);
}

TEST(SyntheticImpulse, EarlyReflectionPositionsRoundToNearest)
{
    // The taps sit at 7, 13, 19, 23, 29 and 37 ms. At 44.1 kHz 7 ms is 308.7 samples and rounds up
    // to 309, while 13 ms is 573.3 and rounds down to 573. The right channel comes 3 samples
    // later.
    EXPECT_EQ(earlyReflectionPositions(48000.0, 0), (std::vector<int>{336, 624, 912, 1104, 1392, 1776}));
    EXPECT_EQ(earlyReflectionPositions(48000.0, 1), (std::vector<int>{339, 627, 915, 1107, 1395, 1779}));
    EXPECT_EQ(earlyReflectionPositions(44100.0, 0), (std::vector<int>{309, 573, 838, 1014, 1279, 1632}));

    // Room with and without its taps: once the two normalisation gains are divided out, the builds differ
    // only at the tap positions, by the tap gains (0.7 x 0.9, 0.7 x -0.75, ...).
    auto withoutTaps = characterVoicing(1);
    withoutTaps.earlyReflectionGain = 0.0f;
    const auto room = synthesiseImpulseResponse(settings(1), 48000.0);
    const auto tail = synthesiseImpulseResponse(settings(1), withoutTaps, 48000.0);
    const float tapGains[] = {0.9f, -0.75f, 0.6f, -0.5f, 0.42f, -0.34f};
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto positions = earlyReflectionPositions(48000.0, ch);
        // Sample 50 lies before the first tap at 336, so both builds hold just the tail there and
        // their quotient is g / h.
        const double ratio = (double)room.getSample(ch, 50) / tail.getSample(ch, 50);
        const double roomGain = [&]
        {
            // room = g * (T + E) and tail = h * T; g follows from any tap and the ratio g / h.
            const int p = positions[0];
            return (room.getSample(ch, p) - ratio * tail.getSample(ch, p)) / (0.7 * 0.9);
        }();
        for (int i = 0; i < room.getNumSamples(); ++i)
        {
            const double difference = room.getSample(ch, i) - ratio * tail.getSample(ch, i);
            const auto tap = std::find(positions.begin(), positions.end(), i);
            // Expecting zero everywhere but at the taps also shows that the reflections are not
            // smeared by the diffusion stages.
            const double expected =
                tap == positions.end() ? 0.0 : roomGain * 0.7 * tapGains[tap - positions.begin()];
            ASSERT_NEAR(difference, expected, 1e-5) << "channel " << ch << " sample " << i;
        }
    }
}

TEST(SyntheticImpulse, HallFadesInFromSilence)
{
    const auto hall = synthesiseImpulseResponse(settings(3, 2.0f), 48000.0);
    EXPECT_EQ(hall.getSample(0, 0), 0.0f);
    EXPECT_EQ(hall.getSample(1, 0), 0.0f);

    // The fade-in covers the first 18 %: the start is much quieter than the end of the fade.
    const int n = hall.getNumSamples();
    // Here n is 2.0 x 1.3 x 48000 = 124800, so the fade ends at 22464 and the second window covers
    // samples 20464 to 22463.
    const int fadeEnd = (int)(0.18 * n);
    const float early = hall.getRMSLevel(0, 400, 2000);
    const float atFadeEnd = hall.getRMSLevel(0, fadeEnd - 2000, 2000);
    EXPECT_LT(early, 0.35f * atFadeEnd);
}

TEST(SyntheticImpulse, WidthZeroStillDiffersBetweenChannelsAfterDiffusion)
{
    const auto ir = synthesiseImpulseResponse(settings(0, 1.0f, 55.0f, 0.0f), 48000.0);
    int differing = 0;
    for (int i = 0; i < ir.getNumSamples(); ++i)
        differing += ir.getSample(0, i) != ir.getSample(1, i) ? 1 : 0;
    EXPECT_GT(differing, ir.getNumSamples() / 2);

    // Yet the channels stay strongly correlated compared with full width.
    auto correlation = [](const juce::AudioBuffer<float>& b)
    {
        // Normalised by both energies, so identical channels give 1, unrelated noise comes near 0
        // and the level of either side drops out.
        double lr = 0, ll = 0, rr = 0;
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const double l = b.getSample(0, i), r = b.getSample(1, i);
            lr += l * r, ll += l * l, rr += r * r;
        }
        return lr / std::sqrt(ll * rr);
    };
    const auto wide = synthesiseImpulseResponse(settings(0, 1.0f, 55.0f, 100.0f), 48000.0);
    EXPECT_LT(std::abs(correlation(wide)), 0.2);
    EXPECT_GT(std::abs(correlation(ir)), std::abs(correlation(wide)));
}

TEST(SyntheticImpulse, OutOfRangeCharacterBuildsSmooth)
{
    const auto seven = synthesiseImpulseResponse(settings(7), 44100.0);
    const auto smooth = synthesiseImpulseResponse(settings(0), 44100.0);
    EXPECT_TRUE(bitIdentical(seven, smooth));

    // The processor remembers the raw index it built from, not the voicing it fell back to.
    SelvoProcessor processor;
    // Writing the raw atomic skips the parameter's range handling, which is how an index past the
    // five characters can reach the builder.
    processor.getParameterTree().getRawParameterValue("character")->store(7.0f);
    processor.buildSyntheticImpulseResponse();
    EXPECT_EQ(processor.getSynthesisSettings().value().character, 7);
    EXPECT_FALSE(processor.isImpulseResponseFromFile());
}
