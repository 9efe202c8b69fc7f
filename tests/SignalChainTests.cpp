#include "TestHelpers.h"
#include "dsp/impulse/SyntheticImpulseResponse.h"
#include "plugin/EngineAccess.h"
#include "plugin/PreDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

using namespace kov::selvo;
using namespace kov::selvo::test;

namespace
{
// A processor prepared at rate with its synthetic impulse response active and its crossfade over.
std::unique_ptr<SelvoProcessor> preparedProcessor(double rate, int blockSize = 512,
                                                  std::function<void(SelvoProcessor&)> configure = {})
{
    auto processor = std::make_unique<SelvoProcessor>();
    // Settings go in before prepareToPlay, so that the first response is built from them and the
    // mix starts at its set value instead of ramping there.
    if (configure)
        configure(*processor);
    processor->prepareToPlay(rate, blockSize);

    // The length to wait for comes from the processor's current parameters, so it follows whatever
    // configure changed, such as a shorter decay.
    const auto settings = kov::selvo::settingsFromRawValues(
        parameterValue(*processor, "character"), parameterValue(*processor, "decay"),
        parameterValue(*processor, "tone"), parameterValue(*processor, "width"));
    const int length = kov::selvo::syntheticLength(settings, rate);
    // A fatal ASSERT needs a function returning void, so a timeout here is recorded as a failure
    // and the test still runs on.
    EXPECT_TRUE(waitForImpulseResponse(*processor, blockSize, length));

    // Let the engine's crossfade and the mix ramp finish on silence.
    juce::AudioBuffer<float> silence(2, (int)(0.2 * rate));
    silence.clear();
    // At 44.1 kHz this is 8820 samples, ten times the 882-sample mix ramp measured below. The
    // output is thrown away; only the processor's state matters.
    processInBlocks(*processor, silence, blockSize);
    return processor;
}

// One non-zero sample per channel at index 0. The wet output is then the impulse response itself
// scaled by gain, which lets tests compare it directly with the synthesised one.
juce::AudioBuffer<float> impulse(int length, float gain = 1.0f)
{
    juce::AudioBuffer<float> buffer(2, length);
    buffer.clear();
    buffer.setSample(0, 0, gain);
    buffer.setSample(1, 0, gain);
    return buffer;
}

// Values lie in [-0.5, 0.5). The same seed and length give the same signal, which the tests with
// two processors rely on. One generator fills channel 0 and then channel 1, so the channels
// differ.
juce::AudioBuffer<float> noise(int length, int seed = 1)
{
    juce::Random random(seed);
    juce::AudioBuffer<float> buffer(2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample(ch, i, random.nextFloat() - 0.5f);
    return buffer;
}

// The response the processor built last, synthesised again here.
juce::AudioBuffer<float> currentImpulseResponse(SelvoProcessor& p, double sampleRate)
{
    return synthesiseImpulseResponse(p.getImpulseResponseSource().getSynthesisSettings().value(), sampleRate);
}

} // namespace

TEST(SignalChain, DefaultsMixDryWithDelayedConvolution)
{
    struct Case
    {
        double rate;
        int delay;
    };
    // Both delays are 12 ms: 0.012 * 44100 = 529.2, cut to 529, and 0.012 * 48000 = 576.
    for (const auto c : {Case{44100.0, 529}, Case{48000.0, 576}})
    {
        SCOPED_TRACE(c.rate);
        auto processor = preparedProcessor(c.rate);
        const auto ir = currentImpulseResponse(*processor, c.rate);
        const auto out = processInBlocks(*processor, impulse(c.delay + 4000), 512);

        for (int ch = 0; ch < 2; ++ch)
        {
            // The wet signal has not arrived yet at sample 0, so only the dry share is there: 1 -
            // 0.35 = 0.65. From sample 1 on the input is zero and whatever is heard is wet.
            EXPECT_NEAR(out.getSample(ch, 0), 0.65f, 1e-6f);
            for (int i = 1; i < out.getNumSamples(); ++i)
            {
                const float wet = i >= c.delay ? ir.getSample(ch, i - c.delay) : 0.0f;
                ASSERT_NEAR(out.getSample(ch, i), 0.35f * wet, 2e-6f) << "channel " << ch << " sample " << i;
            }
        }
    }
}

TEST(SignalChain, PreDelayDelaysOnlyTheWetSignal)
{
    struct Case
    {
        float predelayMs;
        int delay;
    };
    // At 44.1 samples per millisecond, 150 ms is exactly 6615 samples. With 0 the response has to
    // begin on the impulse's own sample.
    for (const auto c :
         {Case{150.0f, 6615}, Case{0.0f, 0}, Case{0.1f, 4} /* 4.41 samples: the fraction is dropped */})
    {
        SCOPED_TRACE(c.predelayMs);
        auto processor = preparedProcessor(44100.0, 512,
                                           [&](SelvoProcessor& p)
                                           {
                                               setParameter(p, "predelay", c.predelayMs);
                                               // Fully wet, so no dry impulse is added to the
                                               // response at delay 0, and the samples before a
                                               // longer delay have to be silent.
                                               setParameter(p, "mix", 100.0f);
                                           });
        const auto ir = currentImpulseResponse(*processor, 44100.0);
        const auto out = processInBlocks(*processor, impulse(c.delay + 1000), 512);
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const float expected = i >= c.delay ? ir.getSample(0, i - c.delay) : 0.0f;
            ASSERT_NEAR(out.getSample(0, i), expected, 2e-6f) << "sample " << i;
        }
    }
}

// The block pre-delay against JUCE's per-sample delay line without interpolation, which it replaces: the same
// output to the bit, over blocks of every size up to the prepared one and larger, with the delay moving
// between blocks (up, down, to 0, to the longest) and after a reset.
TEST(SignalChain, BlockPreDelayMatchesThePerSampleDelayLine)
{
    const int maxDelay = 300, maxBlock = 64, channels = 2;
    kov::selvo::PreDelay ours;
    ours.prepare(channels, maxDelay, maxBlock);
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> reference(maxDelay + 1);
    reference.prepare({48000.0, static_cast<juce::uint32>(maxBlock), static_cast<juce::uint32>(channels)});

    juce::Random random(7);
    const int blocks[] = {1, 64, 17, 63, 200, 64, 5, 1, 129};
    // Nine block sizes against eleven delays: the two lists drift apart, so a size meets a
    // different delay each time it returns. In round 0 the one-sample block 0 has delay 0 and the
    // one-sample block 9 has delay 1000. The round shifts the pairing once more.
    const int delays[] = {0, 1, 300, 299, 0, 150, 63, 64, 2, 1000 /* clamped */, -5 /* clamped */};
    int sample = 0;
    for (int round = 0; round < 3; ++round)
    {
        if (round == 2)
        {
            // The last round starts with delay 300, which reads far back into history, so a sample
            // that survived the reset would show up at once.
            ours.reset();
            reference.reset();
        }
        for (int b = 0; b < 40; ++b)
        {
            const int n = blocks[b % std::size(blocks)];
            const int delay = delays[(b + round) % std::size(delays)];
            // Only the reference gets a limited delay (1000 becomes 300, -5 becomes 0). PreDelay
            // is handed the raw value below and has to limit it itself.
            reference.setDelay(static_cast<float>(juce::jlimit(0, maxDelay, delay)));
            for (int c = 0; c < channels; ++c)
            {
                std::vector<float> x(static_cast<size_t>(n));
                for (auto& v : x)
                    v = random.nextFloat() - 0.5f;
                std::vector<float> expected(x.size());
                for (size_t i = 0; i < x.size(); ++i)
                {
                    // Push before pop: with delay 0 the sample read is the one just written.
                    reference.pushSample(c, x[i]);
                    expected[i] = reference.popSample(c);
                }
                // Works in place and overwrites x, so the expected values have to be computed
                // first.
                ours.process(c, x.data(), n, delay);
                for (size_t i = 0; i < x.size(); ++i)
                    ASSERT_EQ(x[i], expected[i])
                        << "round " << round << ", block " << b << " (" << n << " samples, delay " << delay
                        << "), channel " << c << ", sample " << i << " of " << sample;
            }
            sample += n;
        }
    }
}

// Two identical processors get the same input; one changes a mix setting. Because the wet signal is the same
// in both, (out - x) / (reference - x) is the changed processor's mix over the reference's.
TEST(SignalChain, BypassAndMixRampLinearlyOverTwentyMilliseconds)
{
    struct Case
    {
        const char* what;
        const char* id;
        float value;
        float endMix;
    };
    const Case cases[] = {{"bypass on", "bypass", 1.0f, 0.0f}, {"mix 35 to 100", "mix", 100.0f, 1.0f}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const double rate = 44100.0;
        // 20 ms at 44.1 kHz: 0.02 * 44100 = 882.
        const int steps = 882;
        auto changed = preparedProcessor(rate);
        auto reference = preparedProcessor(rate);

        const auto warmUp = noise(4096, 7);
        // Both processors need the same history, or their wet signals would differ and the ratio
        // below would mean nothing. It also leaves a tail sounding when the ramp begins.
        processInBlocks(*changed, warmUp, 512);
        processInBlocks(*reference, warmUp, 512);

        // Set between two calls, so the ramp starts on the first sample of the next input.
        setParameter(*changed, c.id, c.value);
        const auto input = noise(2048, 9);
        const auto out = processInBlocks(*changed, input, 512);
        const auto ref = processInBlocks(*reference, input, 512);

        for (int i = 0; i < steps; ++i)
        {
            // The first sample is already one step along and the last lands on the target. For
            // bypass, i = 0 gives about 0.3496, i = 440 gives half way, 0.175, and i = 881 gives
            // 0.
            const float expectedMix = 0.35f + (c.endMix - 0.35f) * (float)(i + 1) / (float)steps;
            const float x = input.getSample(0, i);
            // With mix m the output is (1 - m) * x + m * wet, so output minus x is m * (wet - x).
            // Dividing by the reference cancels (wet - x) and leaves m / 0.35.
            const float ratio = (out.getSample(0, i) - x) / (ref.getSample(0, i) - x);
            ASSERT_NEAR(ratio * 0.35f, expectedMix, 2e-3f) << "sample " << i;
        }

        // Starts on the ramp's last step, which has to be at the target already. For bypass that
        // means bit-exact input from there on, not just close to it.
        for (int i = steps - 1; i < input.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float x = input.getSample(ch, i);
                if (c.endMix == 0.0f)
                    ASSERT_EQ(out.getSample(ch, i), x) << "bypassed output must be the input, sample " << i;
                else
                    ASSERT_NEAR(out.getSample(ch, i) - x, (ref.getSample(ch, i) - x) / 0.35f, 1e-4f) << i;
            }
    }
}

TEST(SignalChain, MetersPublishBlockPeaks)
{
    auto processor = preparedProcessor(48000.0, 256);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> block(2, 256);
    block.clear();
    processor->processBlock(block, midi);
    EXPECT_EQ(processor->getMeterLevels().inputPeak.load(), 0.0f);
    EXPECT_EQ(processor->getMeterLevels().outputPeak.load(), 0.0f);

    // The buffer still holds the silent output of the call above. A negative sample in the right
    // channel alone shows that the peak is a magnitude taken over both channels.
    block.setSample(1, 100, -0.8f);
    processor->processBlock(block, midi);
    EXPECT_FLOAT_EQ(processor->getMeterLevels().inputPeak.load(), 0.8f);
    // The dry share is 0.52. At 48 kHz the default pre-delay of 576 samples is longer than this
    // block, so the wet signal adds nothing yet.
    EXPECT_NEAR(processor->getMeterLevels().outputPeak.load(), 0.65f * 0.8f, 0.05f);

    juce::AudioBuffer<float> empty(2, 0);
    // A block without samples has to publish zero and not keep the 0.8 of the block before.
    processor->processBlock(empty, midi);
    EXPECT_EQ(processor->getMeterLevels().inputPeak.load(), 0.0f);
    EXPECT_EQ(processor->getMeterLevels().outputPeak.load(), 0.0f);
}

namespace
{
// Prepares at 48 kHz for blocks of 256 and processes one block of silence, once the preparation's response
// is in place: a host that has started playing.
void startPlaying(SelvoProcessor& processor, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    processor.prepareToPlay(48000.0, 256);
    block.setSize(2, 256);
    block.clear();
    processor.processBlock(block, midi);
    waitForPendingBuilds(processor);
}
} // namespace

TEST(SignalChain, ShapingChangesRequestExactlyOneRebuild)
{
    struct Case
    {
        const char* id;
        float value;
        int rebuilds;
    };
    const Case cases[] = {
        {"decay", 1.81f, 1}, {"tone", 55.1f, 1},     {"width", 99.9f, 1}, {"character", 2.0f, 1},
        {"mix", 80.0f, 0},   {"predelay", 40.0f, 0}, {"bypass", 1.0f, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        CountingProcessor processor;
        juce::AudioBuffer<float> block;
        juce::MidiBuffer midi;
        startPlaying(processor, block, midi);
        processor.resetRebuilds();

        // The host keeps sending the new value every block.
        for (int b = 0; b < 20; ++b)
        {
            setParameter(processor, c.id, c.value);
            block.clear();
            processor.processBlock(block, midi);
            waitForPendingBuilds(processor);
        }
        EXPECT_EQ(processor.rebuilds(), c.rebuilds);
    }
}

TEST(SignalChain, TheLatestBuildHasTheSettingsOfTheLatestChange)
{
    CountingProcessor processor;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    startPlaying(processor, block, midi);
    processor.resetRebuilds();

    // Changes faster than the loader builds: each asks at once, those that arrive while it builds are
    // answered by one build, and the last build is of the settings the changes leave.
    setParameter(processor, "character", 2.0f);
    setParameter(processor, "decay", 2.5f);
    processor.processBlock(block, midi);
    setParameter(processor, "tone", 20.0f);
    processor.processBlock(block, midi);
    waitForPendingBuilds(processor);
    EXPECT_GE(processor.rebuilds(), 1);
    EXPECT_LE(processor.rebuilds(), 3);
    const auto settings = processor.getImpulseResponseSource().getSynthesisSettings().value();
    EXPECT_EQ(settings.character, 2);
    EXPECT_FLOAT_EQ(settings.decay, 2.5f);
    EXPECT_NEAR(settings.tone01, 0.2f, 1.0e-4f);

    // Nothing moved since: nothing more to build, however often the audio thread looks.
    const int built = processor.rebuilds();
    for (int b = 0; b < 5; ++b)
        processor.processBlock(block, midi);
    waitForPendingBuilds(processor);
    EXPECT_EQ(processor.rebuilds(), built);

    // Back to a value built before: that is a change from the latest build.
    setParameter(processor, "decay", 3.0f);
    waitForPendingBuilds(processor);
    setParameter(processor, "decay", 2.5f);
    waitForPendingBuilds(processor);
    EXPECT_EQ(processor.rebuilds(), built + 2);
    EXPECT_FLOAT_EQ(processor.getImpulseResponseSource().getSynthesisSettings().value().decay, 2.5f);
}

TEST(SignalChain, AChangeWhileNothingProcessesIsBuiltBeforeTheNextBlock)
{
    // However the settings change while the host processes nothing, the loader starts at once, and the
    // first block after it has finished hands over to the new response, even in real time.
    juce::MemoryBlock hallState;
    {
        SelvoProcessor other;
        setParameter(other, "character", 3.0f);
        setParameter(other, "decay", 4.0f);
        other.getStateInformation(hallState);
    }
    struct Case
    {
        const char* how;
        std::function<void(SelvoProcessor&)> change;
    };
    const Case cases[] = {
        {"a host's form on its own thread",
         [](SelvoProcessor& p) { std::thread([&p] { setParameter(p, "decay", 4.0f); }).join(); }},
        {"a program", [](SelvoProcessor& p) { p.setCurrentProgram(3); }},
        {"a state restore", [&hallState](SelvoProcessor& p)
         { p.setStateInformation(hallState.getData(), static_cast<int>(hallState.getSize())); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.how);
        SelvoProcessor processor;
        juce::AudioBuffer<float> block;
        juce::MidiBuffer midi;
        startPlaying(processor, block, midi);
        const int before = processor.getImpulseResponseLength();

        c.change(processor);
        ASSERT_TRUE(EngineAccess::of(processor).waitForPendingLoads(10000));
        const auto settings =
            settingsFromRawValues(parameterValue(processor, "character"), parameterValue(processor, "decay"),
                                  parameterValue(processor, "tone"), parameterValue(processor, "width"));
        const int expected = syntheticLength(settings, 48000.0);
        ASSERT_NE(expected, before);
        EXPECT_EQ(processor.getImpulseResponseSource().getSynthesisSettings().value().decay, settings.decay);

        processor.processBlock(block, midi);
        EXPECT_EQ(processor.getImpulseResponseLength(), expected);
    }
}

TEST(SignalChain, PlaybackStartsAtTheMixAlreadySet)
{
    // Mix 0 set before preparation: the very first block is the dry input, with no glide from the default.
    SelvoProcessor processor;
    // preparedProcessor would not do here: it plays silence first, and a wrong glide would be over
    // before the comparison starts.
    setParameter(processor, "mix", 0.0f);
    processor.prepareToPlay(48000.0, 512);
    const auto input = noise(512, 4);
    const auto out = processInBlocks(processor, input, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(out.getSample(ch, i), input.getSample(ch, i)) << i;
}

TEST(SignalChain, BlocksLongerThanPreparedGiveTheSameOutput)
{
    // Offline, so that the convolver's background partitions never depend on thread timing.
    auto configure = [](SelvoProcessor& p)
    {
        p.setNonRealtime(true);
        setParameter(p, "mix", 60.0f);
        setParameter(p, "decay", 0.4f);
    };
    auto reference = preparedProcessor(48000.0, 256, configure);
    auto longer = preparedProcessor(48000.0, 256, configure);

    const auto input = noise(48000, 5);
    const auto expected = processInBlocks(*reference, input, 256);

    // Up to 16 times the prepared size, in uneven lengths.
    juce::AudioBuffer<float> output(input);
    juce::AudioBuffer<float> block(2, 4096);
    juce::MidiBuffer midi;
    const int sizes[] = {1024, 700, 4096, 257, 256, 3000, 1};
    for (int start = 0, k = 0; start < input.getNumSamples(); ++k)
    {
        // The last block is cut to what remains: five rounds of the list cover 46670 of 48000
        // samples, 1024 more leave 306, and so 306 are processed instead of 700.
        const int n = juce::jmin(sizes[k % 7], input.getNumSamples() - start);
        // Refers to block's memory instead of owning its own, so the processor sees a buffer of
        // exactly n samples.
        juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), 2, n);
        for (int ch = 0; ch < 2; ++ch)
            view.copyFrom(ch, 0, input, ch, start, n);
        longer->processBlock(view, midi);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom(ch, start, view, ch, 0, n);
        start += n;
    }

    float largestDifference = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            largestDifference =
                juce::jmax(largestDifference, std::abs(output.getSample(ch, i) - expected.getSample(ch, i)));
    // Relative to the loudest expected sample, 100 dB below it. Splitting the audio differently
    // may change rounding, so bit equality is not asked for.
    EXPECT_LT(largestDifference, 1.0e-5f * expected.getMagnitude(0, expected.getNumSamples()));
}

// A stray NaN, infinity, huge value or denormal from the host: from the next sample on, the output is
// exactly what the reverb gives for the nearest sane input (silence for non-finite, the +120 dBFS limit
// for huge magnitudes, zero for denormals), so nothing of it lingers in the tail.
TEST(SignalChain, ABadInputSampleLeavesNothingBehind)
{
    const double rate = 48000.0;
    const int block = 512;
    // Sample 24100 is 36 samples into its block of 512, so clean samples surround it in the same
    // block. Nearly 2.5 seconds follow in which a leftover would be heard.
    const int bad = 24000 + 100;
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float value, heardAs;
    };
    // 3.0e38 still fits a float and so is finite; 1.0e-40 is below the smallest normal float. The
    // limit of 1.0e6 is 120 dB above full scale.
    for (const auto c : {Case{nan, 0.0f}, Case{inf, 0.0f}, Case{-inf, 0.0f}, Case{3.0e38f, 1.0e6f},
                         Case{-3.0e38f, -1.0e6f}, Case{1.0e-40f, 0.0f}})
    {
        SCOPED_TRACE(c.value);
        const auto offline = [](SelvoProcessor& p) { p.setNonRealtime(true); };
        auto processor = preparedProcessor(rate, block, offline);
        auto reference = preparedProcessor(rate, block, offline);
        auto input = noise((int)(rate * 3), 7);
        // Copied before the bad value goes in, so the two inputs differ in one sample of channel 0
        // only.
        auto sane = input;
        input.setSample(0, bad, c.value);
        sane.setSample(0, bad, c.heardAs);
        const auto out = processInBlocks(*processor, input, block);
        const auto expected = processInBlocks(*reference, sane, block);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < out.getNumSamples(); ++i)
            {
                // Only this one sample of channel 0 is left out. Channel 1 at the same index still
                // has to match exactly.
                if (i == bad && ch == 0)
                    continue;
                ASSERT_EQ(out.getSample(ch, i), expected.getSample(ch, i))
                    << "channel " << ch << " sample " << i;
            }
        }

        // The bad sample itself reaches the output only through the dry path.
        if (!std::isfinite(c.value))
        {
            // The dry path passes the host's value on as it is: 0.65 times NaN or infinity stays
            // non-finite whatever finite wet signal is added.
            EXPECT_FALSE(std::isfinite(out.getSample(0, bad)));
        }
    }
}
