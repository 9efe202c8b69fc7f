/*
 * Pins down the synthetic impulse response: its length, energy, diffusion stages, early
 * reflections, fade-in, stereo width and exact bits. The tests turn raw parameter values into
 * settings, build responses directly and compare them with fixed numbers or with each other. Only
 * the out-of-range test goes through a whole processor, where the build has to be waited for
 * before its result is read.
 */
#include "TestHelpers.h"
#include "dsp/impulse/PortableMath.h"
#include "dsp/impulse/SyntheticImpulseResponse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace kov::selvo;

namespace
{
// Takes the same route from raw values as the digest test below, so the conversion is covered too.
// The defaults match the settings of most digest rows.
SyntheticSettings settings(int character, float decay = 1.8f, float tone = 55.0f, float width = 100.0f)
{
    return settingsFromRawValues(static_cast<float>(character), decay, tone, width);
}

// Compares bytes, not values, so 0.0f and -0.0f count as different and a NaN equals itself. The
// sizes are compared first because memcmp would otherwise read past the shorter buffer.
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

// Sums the squares of all channels together, in double so that many tiny terms are not lost to
// rounding.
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
    // The length is decay x character scale x rate, with the scaled decay held to 0.05 to 8 s.
    // Character 1 scales by 0.7: 1.8 x 0.7 x 48000 = 60480. Character 3 scales by 1.3, so 6.5 s
    // becomes 8.45 s and is cut to 8 s, 384000 samples. At 50 Hz, 0.2 s would be 10 samples, so
    // the floor of 16 applies.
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
        // The predicted length and the length actually built must agree, so both are held to the
        // same number.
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
        // The unit energy is that of both channels together, not of each one.
        EXPECT_NEAR(energy(a), 1.0, 1e-5);

        // A tone step from 30 to 31 must change the bits, which shows that the setting reaches the
        // result and that the equality above is not met by every pair of builds.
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
    // Lengths are in samples at 44.1 kHz. Each right-hand stage is 13 samples longer than its
    // left-hand partner, except the last stage of character 4, which is 7 longer.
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
        // These must stop the test on a mismatch, because the loop below indexes all four lists by
        // the size of left.
        ASSERT_EQ(left.size(), c.left.size());
        ASSERT_EQ(right.size(), c.right.size());
        for (size_t j = 0; j < left.size(); ++j)
        {
            EXPECT_EQ(left[j].length, c.left[j]);
            EXPECT_EQ(right[j].length, c.right[j]);
            // Only the last stage of character 4 has the higher gain; its first stage keeps 0.6
            // like the others.
            const bool springStage = c.spring && j + 1 == left.size();
            EXPECT_FLOAT_EQ(left[j].gain, springStage ? 0.72f : 0.6f);
        }
    }
    // The long stage follows the rate: 28 ms is exactly 1344 samples at 48 kHz and 1234.8 at 44.1
    // kHz, where the table expects 1234. The right channel's extra 7 samples are the same at both
    // rates.
    EXPECT_EQ(diffusionStages(characterVoicing(4), 0, 48000.0).back().length, 1344);
    EXPECT_EQ(diffusionStages(characterVoicing(4), 1, 48000.0).back().length, 1351);
}

TEST(SyntheticImpulse, EarlyReflectionPositionsRoundToNearest)
{
    // The taps sit at 7, 13, 19, 23, 29 and 37 ms, and the right channel's are 3 samples later.
    // Rounding shows at 44.1 kHz: 7 ms is 308.7 samples and becomes 309, while 13 ms is 573.3 and
    // becomes 573.
    EXPECT_EQ(earlyReflectionPositions(48000.0, 0), (std::vector<int>{336, 624, 912, 1104, 1392, 1776}));
    EXPECT_EQ(earlyReflectionPositions(48000.0, 1), (std::vector<int>{339, 627, 915, 1107, 1395, 1779}));
    EXPECT_EQ(earlyReflectionPositions(44100.0, 0), (std::vector<int>{309, 573, 838, 1014, 1279, 1632}));

    // Room with and without its taps: once the two normalisation gains are divided out, the builds differ
    // only at the tap positions, by the tap gains (0.7 x 0.9, 0.7 x -0.75, ...).
    auto withoutTaps = characterVoicing(1);
    // Changes a local copy, so the voicing that other builds use keeps its taps.
    withoutTaps.earlyReflectionGain = 0.0f;
    const auto room = synthesiseImpulseResponse(settings(1), 48000.0);
    const auto tail = synthesiseImpulseResponse(settings(1), withoutTaps, 48000.0);
    const float tapGains[] = {0.9f, -0.75f, 0.6f, -0.5f, 0.42f, -0.34f};
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto positions = earlyReflectionPositions(48000.0, ch);
        // Sample 50 lies before the first tap (336 or 339), so both builds hold only the tail
        // there and their quotient is g / h.
        const double ratio = (double)room.getSample(ch, 50) / tail.getSample(ch, 50);
        const double roomGain = [&]
        {
            // room = g * (T + E) and tail = h * T; g follows from any tap and the ratio g / h.
            const int p = positions[0];
            // Subtracting the scaled tail leaves g * E, and E at the first tap is 0.7 x 0.9 =
            // 0.63. The first tap therefore matches by construction; the real checks are the other
            // five taps and the zeros everywhere else.
            return (room.getSample(ch, p) - ratio * tail.getSample(ch, p)) / (0.7 * 0.9);
        }();
        for (int i = 0; i < room.getNumSamples(); ++i)
        {
            const double difference = room.getSample(ch, i) - ratio * tail.getSample(ch, i);
            const auto tap = std::find(positions.begin(), positions.end(), i);
            const double expected =
                tap == positions.end() ? 0.0 : roomGain * 0.7 * tapGains[tap - positions.begin()];
            // Stops at the first wrong sample, since a wrong gain could otherwise report thousands
            // of them.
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
    // Two seconds at scale 1.3 make 124800 samples, so the fade ends near sample 22464. The early
    // window covers samples 400 to 2399, the later one the last 2000 before the fade's end.
    const int fadeEnd = (int)(0.18 * n);
    const float early = hall.getRMSLevel(0, 400, 2000);
    const float atFadeEnd = hall.getRMSLevel(0, fadeEnd - 2000, 2000);
    EXPECT_LT(early, 0.35f * atFadeEnd);
}

TEST(SyntheticImpulse, WidthZeroStillDiffersBetweenChannelsAfterDiffusion)
{
    // Even at width 0 the two channels pass through diffusion stages of different lengths, which
    // is what keeps them from being identical.
    const auto ir = synthesiseImpulseResponse(settings(0, 1.0f, 55.0f, 0.0f), 48000.0);
    int differing = 0;
    for (int i = 0; i < ir.getNumSamples(); ++i)
        differing += ir.getSample(0, i) != ir.getSample(1, i) ? 1 : 0;
    EXPECT_GT(differing, ir.getNumSamples() / 2);

    // Yet the channels stay strongly correlated compared with full width.
    auto correlation = [](const juce::AudioBuffer<float>& b)
    {
        // Yields 1 for identical channels, near 0 for unrelated ones and -1 for inverted ones,
        // whatever their levels. A silent channel would give 0 / 0, and the NaN fails the
        // comparisons below.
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
    // Stores straight into the raw value, because setParameter would map 7 through the parameter's
    // range first. The store notifies nobody, so the build has to be requested by hand.
    processor.getParameterTree().getRawParameterValue("character")->store(7.0f);
    processor.getImpulseResponseSource().buildSynthetic();
    // The engine's loader does the building, so the settings are read only once it has caught up.
    kov::selvo::test::waitForPendingBuilds(processor);
    EXPECT_EQ(processor.getImpulseResponseSource().getSynthesisSettings().value().character, 7);
    EXPECT_FALSE(processor.getImpulseResponseSource().isFromFile());
}

// The responses as the Linux build has always made them (FNV-1a over the little-endian bytes of the left
// channel, then the right). Every platform must give these bits: a host may save a project on one system and
// open it on another.
TEST(SyntheticImpulse, SameBitsOnEveryPlatform)
{
    struct Case
    {
        float character, decay, tone, width;
        double rate;
        int length;
        uint64_t digest;
    };
    // The first fifteen rows cover every character at the default settings and three rates; the
    // last three go to the ends of decay, tone, width and rate. Any change to the generator that
    // alters a single bit shows up here, even one too small to hear.
    const Case cases[] = {
        {0, 1.8f, 55, 100, 44100, 79380, 0xa6810f0fa4574ae4ull},
        {1, 1.8f, 55, 100, 44100, 55566, 0x696a2155e2524858ull},
        {2, 1.8f, 55, 100, 44100, 79380, 0x535d3086a33625caull},
        {3, 1.8f, 55, 100, 44100, 103194, 0xe105b0d2f1bb52e5ull},
        {4, 1.8f, 55, 100, 44100, 71442, 0x569717de70486924ull},
        {0, 1.8f, 55, 100, 48000, 86400, 0xcebd4ae2b9745d8cull},
        {1, 1.8f, 55, 100, 48000, 60480, 0x8ea7c6550aca6d24ull},
        {2, 1.8f, 55, 100, 48000, 86400, 0x1c093e8f9ecd226cull},
        {3, 1.8f, 55, 100, 48000, 112320, 0xf1d36d6407a42b96ull},
        {4, 1.8f, 55, 100, 48000, 77760, 0xa3e26d566764caf8ull},
        {0, 1.8f, 55, 100, 96000, 172800, 0x695aa777ad02be14ull},
        {1, 1.8f, 55, 100, 96000, 120960, 0x8bb1829a9d4d18fbull},
        {2, 1.8f, 55, 100, 96000, 172800, 0xce32fe175b71b3b0ull},
        {3, 1.8f, 55, 100, 96000, 224640, 0x63fb824b7b5b8665ull},
        {4, 1.8f, 55, 100, 96000, 155520, 0x6d591a178db70fc9ull},
        {2, 6.0f, 0, 0, 44100, 264600, 0xfef6695f6e2150a1ull},
        {4, 0.2f, 100, 37.5f, 8000, 1440, 0x22e04a3f1e2fdf10ull},
        {3, 6.0f, 100, 100, 192000, 1497600, 0x6a599447639d6b59ull},
    };
    for (const auto& c : cases)
    {
        const auto ir =
            synthesiseImpulseResponse(settingsFromRawValues(c.character, c.decay, c.tone, c.width), c.rate);
        uint64_t digest = 1469598103934665603ull;
        for (int ch = 0; ch < ir.getNumChannels(); ++ch)
            for (int i = 0; i < ir.getNumSamples(); ++i)
            {
                const float sample = ir.getSample(ch, i);
                uint32_t bits;
                std::memcpy(&bits, &sample, sizeof bits);
                // Takes the bytes by shifting, lowest first, so the digest does not depend on the
                // byte order of the machine.
                for (int byte = 0; byte < 4; ++byte)
                    digest = (digest ^ ((bits >> (8 * byte)) & 0xffu)) * 1099511628211ull;
            }
        // Checked apart from the digest, so a wrong length can be told from wrong samples.
        EXPECT_EQ(ir.getNumSamples(), c.length) << c.character << " at " << c.rate;
        EXPECT_EQ(digest, c.digest) << c.character << " " << c.decay << " " << c.tone << " " << c.width
                                    << " at " << c.rate;
    }
}

#if defined(__GLIBC__)
// The generator's exponential is glibc's expf, to the bit, over the range it uses (every 61st float of
// [-60, 0], and every float of [-1/16, -1/32]).
TEST(SyntheticImpulse, PortableExpMatchesTheLinuxLibrary)
{
    const auto check = [](uint32_t first, uint32_t last, uint32_t step)
    {
        int mismatches = 0;
        // Steps through bit patterns, not values: for negative floats a larger pattern lies
        // further from zero, so first is the end nearer zero. The 64-bit counter keeps the loop
        // from wrapping when last is close to the top of the 32-bit range.
        for (uint64_t bits = first; bits <= last; bits += step)
        {
            float x;
            const auto b = static_cast<uint32_t>(bits);
            std::memcpy(&x, &b, sizeof x);
            // The count goes up only on a mismatch and covers all of them, but only the first five
            // are printed; the first range alone tries about 18 million values.
            if (portableExpf(x) != expf(x) && ++mismatches <= 5)
                ADD_FAILURE() << "x = " << x << ": " << portableExpf(x) << " against " << expf(x);
        }
        return mismatches;
    };
    EXPECT_EQ(check(0x80000000u, 0xc2700000u, 61), 0); // -0 to -60
    EXPECT_EQ(check(0xbd000000u, 0xbd800000u, 1), 0);  // -1/32 to -1/16
}
#endif
