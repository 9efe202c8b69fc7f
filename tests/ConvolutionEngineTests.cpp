// The JUCE-facing convolution engine: its loading, hand-over and crossfade against juce::dsp::Convolution and
// against the loading arithmetic it must reproduce. (The partitioned convolver inside it:
// ConvolverTests.cpp.)

#include "ConvolverSignals.h"
#include "TestHelpers.h"
#include "dsp/convolution/ConvolutionEngine.h"
#include "plugin/SelvoProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>

using namespace kov::selvo;
using namespace kov::selvo::test;

namespace
{
using kov::selvo::ConvolutionEngine;
using Stereo = ConvolutionEngine::Stereo;
using Trim = ConvolutionEngine::Trim;
using Normalise = ConvolutionEngine::Normalise;

//==============================================================================
// The JUCE-facing engine.

juce::AudioBuffer<float> toBuffer(const std::vector<std::vector<float>>& channels)
{
    juce::AudioBuffer<float> buffer(static_cast<int>(channels.size()), static_cast<int>(channels[0].size()));
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        std::copy(channels[static_cast<size_t>(c)].begin(), channels[static_cast<size_t>(c)].end(),
                  buffer.getWritePointer(c));
    return buffer;
}

template <typename Engine>
juce::AudioBuffer<float> run(Engine& engine, const juce::AudioBuffer<float>& input,
                             const std::vector<int>& blocks)
{
    juce::AudioBuffer<float> output(input);
    int position = 0;
    for (int n : blocks)
    {
        juce::dsp::AudioBlock<float> block(output.getArrayOfWritePointers(),
                                           static_cast<size_t>(output.getNumChannels()),
                                           static_cast<size_t>(position), static_cast<size_t>(n));
        engine.process(juce::dsp::ProcessContextReplacing<float>(block));
        position += n;
    }
    return output;
}

double largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    double worst = 0.0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = from; i < a.getNumSamples(); ++i)
            worst = std::max(worst, static_cast<double>(std::abs(a.getSample(c, i) - b.getSample(c, i))));
    return worst;
}

double peakOf(const juce::AudioBuffer<float>& a)
{
    return static_cast<double>(a.getMagnitude(0, a.getNumSamples()));
}

TEST(ConvolutionEngine, ReportsZeroLatencyAndTheFirstSampleIsConvolvedAtOnce)
{
    ConvolutionEngine engine;
    EXPECT_EQ(engine.getCurrentIRSize(), 0);
    engine.loadImpulseResponse(toBuffer({{0.5f, 0.25f, -0.125f}, {1.0f, 0.0f, 0.5f}}), 48000.0, Stereo::yes,
                               Trim::no, Normalise::no);
    engine.prepare({48000.0, 64, 2});
    EXPECT_EQ(engine.getLatency(), 0);
    EXPECT_EQ(engine.getCurrentIRSize(), 3);

    juce::AudioBuffer<float> impulse(2, 5);
    impulse.clear();
    impulse.setSample(0, 0, 1.0f);
    impulse.setSample(1, 0, 1.0f);
    const auto out = run(engine, impulse, {1, 4});
    const float expected[2][5] = {{0.5f, 0.25f, -0.125f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.5f, 0.0f, 0.0f}};
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(out.getSample(c, i), expected[c][i], 1e-6f) << c << ", " << i;
}

TEST(ConvolutionEngine, ProcessBeforePrepareLeavesTheBlockUntouched)
{
    ConvolutionEngine engine;
    auto input = toBuffer({noise(100, 1)});
    EXPECT_EQ(largestDifference(run(engine, input, {100}), input), 0.0);
}

// Files through our engine and through juce::dsp::Convolution, both loaded before prepare() (which applies
// the latest queued response on the calling thread): the same response, the same output. JUCE's engine
// converts a file at another rate by linear interpolation, ours with libsoxr: there JUCE's is given the
// response our loading steps make at the processing rate, so that its convolution still checks ours.
struct FileCase
{
    const char* name;
    int fileChannels;
    double fileRate;
    double processRate;
    int processChannels;
    Stereo stereo;
    Trim trim;
    Normalise normalise;
    size_t maxSize;
};

class EngineLoadsFilesLikeJuce : public ::testing::TestWithParam<FileCase>
{
};

TEST_P(EngineLoadsFilesLikeJuce, SameResponseSameOutput)
{
    const auto param = GetParam();
    kov::selvo::test::TempFolder folder;
    const auto file = folder.file(juce::String(param.name) + ".wav");

    // Leading and trailing near-silence, a decaying tail in between.
    const int length = 6000;
    juce::AudioBuffer<float> content(param.fileChannels, length);
    content.clear();
    for (int c = 0; c < param.fileChannels; ++c)
    {
        const auto tail = noise(4000, 300u + static_cast<uint32_t>(c), 900.0f);
        for (int i = 0; i < 4000; ++i)
            content.setSample(c, 700 + 50 * c + i, 0.6f * tail[static_cast<size_t>(i)]);
        content.setSample(c, 10, 0.00005f); // below -80 dB: trimmed
    }
    ASSERT_TRUE(kov::selvo::test::writeAudioFile(file, content, param.fileRate, 32));

    const juce::dsp::ProcessSpec spec{param.processRate, 256,
                                      static_cast<juce::uint32>(param.processChannels)};
    ConvolutionEngine ours;
    juce::dsp::Convolution theirs;
    ours.loadImpulseResponse(file, param.stereo, param.trim, param.maxSize, param.normalise);
    if (param.fileRate == param.processRate)
        theirs.loadImpulseResponse(file, param.stereo, param.trim, param.maxSize, param.normalise);
    else
    {
        auto decoded = kov::selvo::irload::readFile(file, param.maxSize);
        const auto kept = kov::selvo::irload::asKept(std::move(decoded.buffer), param.stereo, param.trim);
        theirs.loadImpulseResponse(kov::selvo::irload::forProcessingRate(kept, decoded.sampleRate,
                                                                         param.processRate, param.normalise),
                                   param.processRate, param.stereo, Trim::no, Normalise::no);
    }
    ours.prepare(spec);
    theirs.prepare(spec);
    EXPECT_EQ(ours.getCurrentIRSize(), theirs.getCurrentIRSize());

    std::vector<std::vector<float>> in;
    for (int c = 0; c < param.processChannels; ++c)
        in.push_back(noise(30000, 400u + static_cast<uint32_t>(c)));
    const auto input = toBuffer(in);
    const auto blocks = blockPattern("odd", 256, 30000);
    const auto a = run(ours, input, blocks);
    const auto b = run(theirs, input, blocks);
    const double peak = peakOf(b);
    ASSERT_GT(peak, 0.0);
    EXPECT_LT(20.0 * std::log10(std::max(1e-30, largestDifference(a, b)) / peak), -100.0);
}

INSTANTIATE_TEST_SUITE_P(
    TrimNormaliseResampleChannels, EngineLoadsFilesLikeJuce,
    ::testing::Values(
        FileCase{"stereo_plain", 2, 48000.0, 48000.0, 2, Stereo::yes, Trim::no, Normalise::no, 0},
        FileCase{"stereo_trim_normalise", 2, 48000.0, 48000.0, 2, Stereo::yes, Trim::yes, Normalise::yes, 0},
        FileCase{"resample_gain", 2, 44100.0, 48000.0, 2, Stereo::yes, Trim::no, Normalise::no, 0},
        FileCase{"resample_trim_normalise", 2, 96000.0, 44100.0, 2, Stereo::yes, Trim::yes, Normalise::yes,
                 0},
        FileCase{"mono_file_stereo_processing", 1, 44100.0, 44100.0, 2, Stereo::yes, Trim::yes,
                 Normalise::yes, 0},
        FileCase{"stereo_file_mono_response", 2, 48000.0, 48000.0, 2, Stereo::no, Trim::yes, Normalise::yes,
                 0},
        FileCase{"stereo_file_mono_processing", 2, 48000.0, 48000.0, 1, Stereo::yes, Trim::yes,
                 Normalise::yes, 0},
        FileCase{"three_channels", 3, 48000.0, 48000.0, 2, Stereo::yes, Trim::yes, Normalise::yes, 0},
        FileCase{"max_size", 2, 48000.0, 48000.0, 2, Stereo::yes, Trim::yes, Normalise::yes, 2000}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(ConvolutionEngine, UnreadableAndMissingFilesLikeJuce)
{
    kov::selvo::test::TempFolder folder;
    const auto garbage = folder.file("garbage.wav");
    ASSERT_TRUE(garbage.replaceWithText("not audio at all"));
    for (const auto& file : {garbage, folder.file("missing.wav")})
        for (auto normalise : {Normalise::yes, Normalise::no})
        {
            const juce::dsp::ProcessSpec spec{48000.0, 128, 2};
            ConvolutionEngine ours;
            juce::dsp::Convolution theirs;
            ours.loadImpulseResponse(file, Stereo::yes, Trim::yes, 0, normalise);
            theirs.loadImpulseResponse(file, Stereo::yes, Trim::yes, 0, normalise);
            ours.prepare(spec);
            theirs.prepare(spec);
            EXPECT_EQ(ours.getCurrentIRSize(), theirs.getCurrentIRSize());
            const auto input = toBuffer({noise(1000, 1), noise(1000, 2)});
            const auto a = run(ours, input, {128, 128, 500, 244});
            const auto b = run(theirs, input, {128, 128, 500, 244});
            EXPECT_LT(largestDifference(a, b), 1e-5);
        }
}

// JUCE's default, a unit impulse at 44.1 kHz scaled by 44.1 kHz / the processing rate; at another rate JUCE's
// interpolation smears it over the converted length, where ours keeps it an impulse (the input scaled).
TEST(ConvolutionEngine, DefaultResponseBeforeAnyLoadIsJucesUnitImpulseAt44100)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        const juce::dsp::ProcessSpec spec{rate, 512, 2};
        ConvolutionEngine ours;
        juce::dsp::Convolution theirs;
        ours.prepare(spec);
        theirs.prepare(spec);
        EXPECT_EQ(ours.getCurrentIRSize(), theirs.getCurrentIRSize());
        const auto input = toBuffer({noise(2048, 3), noise(2048, 4)});
        auto scaled = input;
        scaled.applyGain(static_cast<float>(44100.0 / rate));
        EXPECT_LT(largestDifference(run(ours, input, {512, 512, 512, 512}), scaled), 1e-6);
        if (rate == 44100.0)
        {
            EXPECT_LT(largestDifference(scaled, run(theirs, input, {512, 512, 512, 512})), 1e-5);
        }
    }
}

// JUCE's engine is given the kept response as our loading steps convert it (see EngineLoadsFilesLikeJuce).
TEST(ConvolutionEngine, PreparingAgainAtAnotherRateResamplesTheLastResponse)
{
    ConvolutionEngine ours;
    juce::dsp::Convolution theirs;
    auto ir = toBuffer({noise(4410, 9, 800.0f), noise(4410, 10, 800.0f)});
    auto converted = kov::selvo::irload::forProcessingRate(ir, 44100.0, 96000.0, Normalise::no);
    ours.loadImpulseResponse(std::move(ir), 44100.0, Stereo::yes, Trim::no, Normalise::no);
    theirs.loadImpulseResponse(std::move(converted), 96000.0, Stereo::yes, Trim::no, Normalise::no);
    ours.prepare({44100.0, 128, 2});
    EXPECT_EQ(ours.getCurrentIRSize(), 4410);
    ours.prepare({96000.0, 128, 2});
    theirs.prepare({96000.0, 128, 2});
    EXPECT_EQ(ours.getCurrentIRSize(), 9600);
    EXPECT_EQ(ours.getCurrentIRSize(), theirs.getCurrentIRSize());
    const auto input = toBuffer({noise(20000, 11), noise(20000, 12)});
    const auto blocks = blockPattern("fixed", 128, 20000);
    const auto b = run(theirs, input, blocks);
    EXPECT_LT(20.0 * std::log10(largestDifference(run(ours, input, blocks), b) / peakOf(b)), -100.0);
}

// Without a kept response the engine holds no copy once a convolver is built, and prepare() applies what the
// owner queues inside it, never the loader's build for the old settings: each preparation at a new rate
// plays that rate's response, the same as a kept response resampled. Preparing with nothing queued falls
// back to the unit impulse. Many preparations in a row, so a queued request the loader could take first
// would show.
TEST(ConvolutionEngine, WithoutAKeptResponsePreparePlaysWhatIsQueuedInsideIt)
{
    const auto response = toBuffer({noise(4410, 9, 800.0f), noise(4410, 10, 800.0f)});
    const auto queue = [&](ConvolutionEngine& engine)
    {
        auto copy = response;
        engine.loadImpulseResponse(std::move(copy), 44100.0, Stereo::yes, Trim::no, Normalise::no);
    };
    ConvolutionEngine kept;
    kept.setNonRealtime(true); // both compared without thread timing
    queue(kept);
    kept.prepare({96000.0, 128, 2});
    EXPECT_EQ(kept.getStatistics().keptResponseBytes, 2u * 4410u * sizeof(float));

    ConvolutionEngine ours;
    ours.setKeepsLoadedResponse(false);
    ours.setNonRealtime(true);
    const auto input = toBuffer({noise(20000, 11), noise(20000, 12)});
    const auto blocks = blockPattern("fixed", 128, 20000);
    for (int round = 0; round < 20; ++round)
    {
        const double rate = round % 2 == 0 ? 96000.0 : 44100.0;
        ours.prepare({rate, 128, 2}, [&] { queue(ours); });
        ASSERT_EQ(ours.getCurrentIRSize(), round % 2 == 0 ? 9600 : 4410) << "round " << round;
        EXPECT_EQ(ours.getStatistics().keptResponseBytes, 4u) << "only the one-sample default is left";
        if (round == 0)
        {
            const auto b = run(kept, input, blocks);
            EXPECT_EQ(largestDifference(run(ours, input, blocks), b), 0.0);
        }
    }

    // A load through the loader is built, then let go of as well.
    queue(ours);
    ASSERT_TRUE(ours.waitForPendingLoads(10000));
    EXPECT_EQ(ours.getStatistics().keptResponseBytes, 4u);

    ours.prepare({48000.0, 128, 2});
    EXPECT_EQ(ours.getCurrentIRSize(), 1);
}

// A new response replaces the old one with JUCE's 50 ms linear crossfade, started at a block boundary: never
// a mute, never a jump. Run offline so the switch happens at the first block after the load, then again in
// real time, where the switch block is found from the reported size.
TEST(ConvolutionEngine, SwapWhileProcessingCrossfadesOver50ms)
{
    for (bool offline : {true, false})
    {
        const double rate = 48000.0;
        const int maxBlock = 100;
        const auto irA = noise(30000, 21, 6000.0f);
        const auto irB = noise(20000, 22, 3000.0f);

        ConvolutionEngine engine;
        engine.loadImpulseResponse(toBuffer({irA}), rate, Stereo::yes, Trim::no, Normalise::no);
        engine.prepare({rate, static_cast<juce::uint32>(maxBlock), 1});
        engine.setNonRealtime(offline);

        const int before = 24000;
        const int total = 72000;
        const auto x = noise(total, 23);
        juce::AudioBuffer<float> out(1, total);
        out.copyFrom(0, 0, x.data(), total);

        const auto blocks = blockPattern("odd", maxBlock, total);
        int position = 0;
        int switchedAt = -1;
        bool queued = false;
        const auto start = std::chrono::steady_clock::now();
        for (int n : blocks)
        {
            if (position >= before && !queued)
            {
                engine.loadImpulseResponse(toBuffer({irB}), rate, Stereo::yes, Trim::no, Normalise::no);
                queued = true;
                if (offline)
                {
                    ASSERT_TRUE(engine.waitForPendingLoads(10000));
                }
            }
            juce::dsp::AudioBlock<float> block(out.getArrayOfWritePointers(), 1,
                                               static_cast<size_t>(position), static_cast<size_t>(n));
            engine.process(juce::dsp::ProcessContextReplacing<float>(block));
            if (switchedAt < 0 && engine.getCurrentIRSize() == 20000)
                switchedAt = position;
            position += n;
            if (!offline)
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(static_cast<int64_t>(position * 1e6 / rate)));
        }
        ASSERT_GE(switchedAt, before);
        if (offline)
        {
            EXPECT_LT(switchedAt, before + maxBlock); // the first block after the load
        }
        EXPECT_EQ(engine.getStatistics().late, 0);

        // Expected: old (from the start) x ramp + new (from the switch) x (1 - ramp), the ramp JUCE's linear
        // smoother from 1 to 0 over floor(0.05 x rate) = 2400 steps (in single precision, as it runs).
        const int steps = static_cast<int>(std::floor(0.05 * rate));
        std::vector<double> rampValues;
        {
            juce::LinearSmoothedValue<float> smoother;
            smoother.reset(rate, 0.05);
            smoother.setCurrentAndTargetValue(1.0f);
            smoother.setTargetValue(0.0f);
            for (int i = 0; i < steps; ++i)
                rampValues.push_back(static_cast<double>(smoother.getNextValue()));
        }
        ASSERT_EQ(rampValues.back(), 0.0);
        std::vector<float> xFromSwitch(x.size(), 0.0f);
        std::copy(x.begin() + switchedAt, x.end(), xFromSwitch.begin() + switchedAt);
        double worst = 0.0, peak = 0.0;
        for (int t = switchedAt - 500; t < std::min(total, switchedAt + steps + 3000); t += 7)
        {
            const double oldOut = directAt(x, irA, t);
            const double newOut = directAt(xFromSwitch, irB, t);
            const int i = t - switchedAt;
            const double ramp = i < 0 ? 1.0 : (i >= steps ? 0.0 : rampValues[static_cast<size_t>(i)]);
            const double expected = ramp * oldOut + (1.0 - ramp) * newOut;
            peak = std::max(peak, std::abs(expected));
            worst = std::max(worst, std::abs(expected - static_cast<double>(out.getSample(0, t))));
        }
        EXPECT_LT(20.0 * std::log10(worst / peak), -100.0) << (offline ? "offline" : "real time");
    }
}

TEST(ConvolutionEngine, BlocksLongerThanPreparedAndChangingSizesStayExact)
{
    const auto ir = noise(50000, 31, 9000.0f);
    ConvolutionEngine engine;
    engine.loadImpulseResponse(toBuffer({ir, ir}), 48000.0, Stereo::yes, Trim::no, Normalise::no);
    engine.prepare({48000.0, 256, 2});
    engine.setNonRealtime(true);
    const int total = 70000;
    const auto x0 = noise(total, 32);
    const auto x1 = noise(total, 33);
    std::vector<int> blocks;
    for (int done = 0, i = 0; done < total; ++i)
    {
        const int n =
            std::min(total - done, std::vector<int>{256, 1, 700, 255, 3000, 17}[static_cast<size_t>(i % 6)]);
        blocks.push_back(n);
        done += n;
    }
    const auto out = run(engine, toBuffer({x0, x1}), blocks);
    std::vector<float> y0(out.getReadPointer(0), out.getReadPointer(0) + total);
    std::vector<float> y1(out.getReadPointer(1), out.getReadPointer(1) + total);
    EXPECT_LT(compareWithDirect(x0, ir, y0, 1500).decibels(), -100.0);
    EXPECT_LT(compareWithDirect(x1, ir, y1, 1500).decibels(), -100.0);
}

//==============================================================================
// The processor: an offline render does not depend on the loader's timing.
TEST(ConvolutionEngine, OfflineRendersOfTheProcessorAreIdentical)
{
    std::vector<juce::AudioBuffer<float>> renders;
    for (int run = 0; run < 2; ++run)
    {
        SelvoProcessor processor;
        processor.setNonRealtime(true);
        kov::selvo::test::setParameter(processor, "mix", 100.0f);
        processor.prepareToPlay(48000.0, 512);
        const auto input = toBuffer({noise(48000, 41), noise(48000, 42)});
        renders.push_back(kov::selvo::test::processInBlocks(processor, input, 512));
    }
    EXPECT_EQ(largestDifference(renders[0], renders[1]), 0.0);
    EXPECT_GT(peakOf(renders[0]), 0.0);
}
} // namespace
