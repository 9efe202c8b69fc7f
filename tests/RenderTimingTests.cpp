// Renders whose result must not depend on thread timing: offline renders with changes in them, and a host
// that renders faster than real time without saying so.

#include "TestHelpers.h"
#include "dsp/impulse/SyntheticImpulseResponse.h"
#include "plugin/EngineAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace kov::selvo;
using namespace kov::selvo::test;

namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> noise(int length, int seed)
{
    juce::AudioBuffer<float> buffer(2, length);
    juce::Random random(seed);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample(ch, i, 0.5f * (random.nextFloat() - 0.5f));
    return buffer;
}

struct Change
{
    int block;
    const char* id;
    float value;
};

// Renders input in blocks, making each change just before its block, as a host's automation does; the
// lengths of the response in use after each block go to lengths. pauseMs sleeps between blocks (a host
// whose loader gets all the time it wants) or not.
juce::AudioBuffer<float> render(SelvoProcessor& processor, const juce::AudioBuffer<float>& input,
                                int blockSize, const std::vector<Change>& changes,
                                std::vector<int>* lengths = nullptr, int pauseMs = 0)
{
    juce::AudioBuffer<float> output(2, input.getNumSamples());
    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0, start = 0; start < input.getNumSamples(); ++b, start += blockSize)
    {
        for (const auto& change : changes)
            if (change.block == b)
                setParameter(processor, change.id, change.value);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom(ch, 0, input, ch, start, blockSize);
        processor.processBlock(block, midi);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom(ch, start, block, ch, 0, blockSize);
        if (lengths != nullptr)
            lengths->push_back(processor.getImpulseResponseLength());
        if (pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return output;
}

int lengthFor(SelvoProcessor& processor)
{
    return syntheticLength(
        settingsFromRawValues(parameterValue(processor, "character"), parameterValue(processor, "decay"),
                              parameterValue(processor, "tone"), parameterValue(processor, "width")),
        rate);
}
} // namespace

TEST(RenderTiming, OfflineChangesHandOverInTheBlockThatSeesThemInEveryRender)
{
    // Decay and character steps as an automated bounce has them; every render (some with the loader
    // given all the time it wants between blocks) is the same, and each change takes over in its block.
    const int blockSize = 256;
    const auto input = noise(blockSize * 120, 7);
    const std::vector<Change> changes = {
        {10, "decay", 5.0f}, {40, "character", 3.0f}, {41, "decay", 0.5f}, {90, "tone", 20.0f}};

    juce::AudioBuffer<float> first;
    for (int run = 0; run < 4; ++run)
    {
        SCOPED_TRACE(run);
        SelvoProcessor processor;
        processor.setNonRealtime(true);
        setParameter(processor, "mix", 100.0f);
        setParameter(processor, "predelay", 0.0f);
        processor.prepareToPlay(rate, blockSize);
        std::vector<int> lengths;
        const auto output = render(processor, input, blockSize, changes, &lengths, run == 1 ? 2 : 0);

        // The length in use after block b is that of the settings of the latest change at or before b.
        SelvoProcessor settings;
        setParameter(settings, "mix", 100.0f);
        for (int b = 0; b < static_cast<int>(lengths.size()); ++b)
        {
            for (const auto& change : changes)
                if (change.block == b)
                    setParameter(settings, change.id, change.value);
            // A crossfade runs 50 ms (to block 49 here); a change that comes meanwhile waits for its end.
            const bool waitsForAFade = b >= 41 && b <= 49;
            if (!waitsForAFade)
            {
                ASSERT_EQ(lengths[static_cast<size_t>(b)], lengthFor(settings)) << "block " << b;
            }
        }

        if (run == 0)
            first = output;
        else
            EXPECT_EQ(differenceDb(output, first), -std::numeric_limits<double>::infinity());
    }

    // The new response starts at the first sample of the block of the change: before it, the render is
    // that of no change at all.
    SelvoProcessor unchanged;
    unchanged.setNonRealtime(true);
    setParameter(unchanged, "mix", 100.0f);
    setParameter(unchanged, "predelay", 0.0f);
    unchanged.prepareToPlay(rate, blockSize);
    const auto plain = render(unchanged, input, blockSize, {});
    int firstDifference = -1;
    for (int i = 0; i < plain.getNumSamples() && firstDifference < 0; ++i)
        if (plain.getSample(0, i) != first.getSample(0, i))
            firstDifference = i;
    EXPECT_EQ(firstDifference, 10 * blockSize);
}

TEST(RenderTiming, AFasterThanRealTimeRenderThatIsNotFlaggedLosesNoPartition)
{
    // A host that renders an export as fast as it can without flagging it offline: the audio thread calls
    // back to back, far ahead of the wall clock, so every worker partition's deadline comes long before
    // the worker can finish it. The render must equal the offline one, with nothing late.
    const int blockSize = 64;
    const auto input = noise(static_cast<int>(rate) * 8, 11);

    double fastSeconds = 0.0;
    const auto renderWith = [&](bool offline, int64_t& late)
    {
        const auto start = std::chrono::steady_clock::now();
        SelvoProcessor processor(ConvolutionEngine::WorkerSharing::ownThread);
        processor.setNonRealtime(offline);
        setParameter(processor, "character", 3.0f);
        setParameter(processor, "decay", 6.0f);
        setParameter(processor, "mix", 100.0f);
        processor.prepareToPlay(rate, blockSize);
        auto output = render(processor, input, blockSize, {});
        late = EngineAccess::of(processor).getStatistics().late;
        if (!offline)
            fastSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return output;
    };

    int64_t offlineLate = 0, fastLate = 0;
    const auto reference = renderWith(true, offlineLate);
    const auto fast = renderWith(false, fastLate);
    EXPECT_EQ(offlineLate, 0);
    // A build that cannot process faster than real time here (a sanitizer's) is a live stream, which
    // may drop a late partition.
    const double audioSeconds = input.getNumSamples() / rate;
    if (fastSeconds > 0.5 * audioSeconds)
        GTEST_SKIP() << "rendered " << audioSeconds << " s in " << fastSeconds
                     << " s: not faster than real time";
    EXPECT_EQ(fastLate, 0);
    EXPECT_LT(differenceDb(fast, reference), -120.0);
}
