#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace selvo::test;

namespace
{
// An offline processor (deterministic: the engine computes every partition itself) with its synthetic
// impulse response active and the crossfade over.
std::unique_ptr<SelvoProcessor> offlineProcessor(double rate, int blockSize)
{
    auto processor = std::make_unique<SelvoProcessor>();
    processor->setNonRealtime(true);
    processor->prepareToPlay(rate, blockSize);
    deliverPendingRebuild(*processor);
    EXPECT_TRUE(waitForImpulseResponse(*processor, blockSize, 1000));
    juce::AudioBuffer<float> silence(2, (int)(0.2 * rate));
    silence.clear();
    processInBlocks(*processor, silence, blockSize);
    return processor;
}

juce::AudioBuffer<float> noise(int length)
{
    juce::Random random(7);
    juce::AudioBuffer<float> buffer(2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample(ch, i, 0.5f * (random.nextFloat() - 0.5f));
    return buffer;
}
} // namespace

// A stray NaN, infinity, huge value or denormal from the host: from the next sample on, the output is
// exactly what the reverb gives for the nearest sane input (silence for non-finite, the +120 dBFS limit
// for huge magnitudes, zero for denormals), so nothing of it lingers in the tail.
TEST(BadInput, ABadSampleLeavesNothingBehind)
{
    const double rate = 48000.0;
    const int block = 512;
    const int bad = 24000 + 100;
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float value, heardAs;
    };
    for (const auto c : {Case{nan, 0.0f}, Case{inf, 0.0f}, Case{-inf, 0.0f}, Case{3.0e38f, 1.0e6f},
                         Case{-3.0e38f, -1.0e6f}, Case{1.0e-40f, 0.0f}})
    {
        SCOPED_TRACE(c.value);
        auto processor = offlineProcessor(rate, block);
        auto reference = offlineProcessor(rate, block);
        auto input = noise((int)(rate * 3));
        auto sane = input;
        input.setSample(0, bad, c.value);
        sane.setSample(0, bad, c.heardAs);
        const auto out = processInBlocks(*processor, input, block);
        const auto expected = processInBlocks(*reference, sane, block);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < out.getNumSamples(); ++i)
            {
                if (i == bad && ch == 0)
                    continue;
                ASSERT_EQ(out.getSample(ch, i), expected.getSample(ch, i))
                    << "channel " << ch << " sample " << i;
            }
        }

        // The bad sample itself reaches the output only through the dry path.
        if (!std::isfinite(c.value))
        {
            EXPECT_FALSE(std::isfinite(out.getSample(0, bad)));
        }
    }
}
