// The JUCE-facing convolution engine: its loading, hand-over and crossfade against juce::dsp::Convolution and
// against the loading arithmetic it must reproduce. (The partitioned convolver inside it:
// ConvolverTests.cpp.)

#include "ConvolverSignals.h"
#include "TestHelpers.h"
#include "convolution/InputHistory.h"
#include "engine/ConvolutionEngine.h"
#include "plugin/SelvoProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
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
    EXPECT_EQ(ours.getLastFileDecoding(), ConvolutionEngine::FileDecoding::decoded);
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
            EXPECT_EQ(ours.getLastFileDecoding(), ConvolutionEngine::FileDecoding::none);
            ours.loadImpulseResponse(file, Stereo::yes, Trim::yes, 0, normalise);
            theirs.loadImpulseResponse(file, Stereo::yes, Trim::yes, 0, normalise);
            ours.prepare(spec);
            theirs.prepare(spec);
            // The engine says the request did not decode, so its owner and the tests can tell.
            EXPECT_EQ(ours.getLastFileDecoding(), ConvolutionEngine::FileDecoding::failed);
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

// A new response takes over at a block boundary with a 50 ms crossfade, primed with the input the old one has
// heard: from the end of the fade on, the output is the new response over the whole input, as if it had
// been playing all along (a convolver started at the switch would lack its tail for a whole response's
// length); before the switch it is the old one's, and in between every sample is a mix of the two with
// gains within the crossfade law's bounds. Run offline so the switch happens at the first block after the
// load, then again in real time, where the switch block is found from the reported size.
TEST(ConvolutionEngine, SwapWhileProcessingStartsWithTheHeardInput)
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

        const int steps = static_cast<int>(std::floor(0.05 * rate));
        double worst = 0.0, peak = 0.0, lowestGain = 1.0, highestGain = 0.0;
        for (int t = switchedAt - 500; t < std::min(total, switchedAt + steps + 3000); t += 7)
        {
            const double oldOut = directAt(x, irA, t);
            const double newOut = directAt(x, irB, t);
            const double got = static_cast<double>(out.getSample(0, t));
            const int i = t - switchedAt;
            peak = std::max(peak, std::abs(newOut));
            if (i < 0 || i >= steps)
            {
                worst = std::max(worst, std::abs((i < 0 ? oldOut : newOut) - got));
                continue;
            }
            // Inside the fade: got = c (1 - u) old + c u new with the ramp's u and a scale c in [1, 2]; the
            // scale seen is got's projection on that mix.
            const double u = (i + 1.0) / steps;
            const double mix = (1.0 - u) * oldOut + u * newOut;
            if (std::abs(mix) > 0.2 * peak)
            {
                lowestGain = std::min(lowestGain, got / mix);
                highestGain = std::max(highestGain, got / mix);
            }
        }
        const char* mode = offline ? "offline" : "real time";
        EXPECT_LT(20.0 * std::log10(worst / peak), -100.0) << mode;
        EXPECT_GT(lowestGain, 0.99) << mode;
        EXPECT_LT(highestGain, 2.01) << mode;
    }
}

// The kept input between its writer (the audio thread) and a reader (the loader), racing: every copy the
// ring accepts holds exactly the samples of its range (the writer writes each position's own value), and
// copies of ranges being overwritten, or no longer held, are refused. ThreadSanitizer runs it too.
TEST(InputHistory, CopiesTheRingAcceptsAreExactWhileTheWriterRuns)
{
    constexpr int capacity = 1000, channels = 2;
    InputHistory ring(channels, capacity);
    const auto valueAt = [](int64_t position, int channel)
    { return static_cast<float>(position * 2 + channel); };
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            std::vector<float> block[channels];
            int64_t position = 0;
            for (int b = 0; b < 20000; ++b)
            {
                const int n = 1 + (b * 37) % 300;
                for (int c = 0; c < channels; ++c)
                {
                    block[c].resize(static_cast<size_t>(n));
                    for (int i = 0; i < n; ++i)
                        block[c][static_cast<size_t>(i)] = valueAt(position + i, c);
                }
                const float* rows[channels] = {block[0].data(), block[1].data()};
                ring.write(rows, channels, n);
                position += n;
            }
            done.store(true);
        });

    int accepted = 0, refused = 0;
    std::vector<float> copy[channels] = {std::vector<float>(capacity), std::vector<float>(capacity)};
    float* rows[channels] = {copy[0].data(), copy[1].data()};
    std::mt19937 random(5);
    for (int round = 0; !done.load() || round < 20000; ++round)
    {
        const int64_t written = ring.getWritten();
        const int n = static_cast<int>(random() % capacity) + 1;
        const int64_t from = written - static_cast<int64_t>(random() % (capacity + 200)); // some not held
        if (from < 0 || from + n > written)
            continue;
        if (!ring.copy(from, n, rows))
        {
            ++refused;
            continue;
        }
        ++accepted;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(copy[c][static_cast<size_t>(i)], valueAt(from + i, c)) << "position " << from + i;
    }
    writer.join();
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
    // Past the end, or older than the ring holds: refused without racing.
    EXPECT_FALSE(ring.copy(ring.getWritten() - 10, 11, rows));
    EXPECT_FALSE(ring.copy(ring.getWritten() - capacity - 1, 10, rows));
    EXPECT_TRUE(ring.copy(ring.getWritten() - capacity, capacity, rows));
}

// A response longer than the kept input brings a longer ring: a short response, then two long ones. The
// first long one can be primed only with what the short one's ring held (its length and the margin); the
// last one, primed from the grown ring before the live input has filled it, plays the input the grown ring
// was filled with from then on, through its whole length, from the end of its fade on. Offline, so each
// hand-over is at the block after its load.
TEST(ConvolutionEngine, ALongerResponseGrowsTheKeptInputForTheNextSwap)
{
    const double rate = 48000.0;
    const int maxBlock = 128;
    const auto irShort = noise(2000, 41, 500.0f);
    const auto irLong = noise(60000, 42);
    const auto irLast = noise(60000, 43);
    ConvolutionEngine engine;
    engine.loadImpulseResponse(toBuffer({irShort}), rate, Stereo::yes, Trim::no, Normalise::no);
    engine.prepare({rate, static_cast<juce::uint32>(maxBlock), 1});
    engine.setNonRealtime(true);
    const size_t shortRing = engine.getStatistics().inputHistoryBytes;

    const int total = 150000;
    const auto x = noise(total, 44);
    juce::AudioBuffer<float> out(1, total);
    out.copyFrom(0, 0, x.data(), total);
    // The last load comes before the long response has heard a whole response's length of live input, so
    // its priming reads what the grown ring was filled with.
    const int loadLongAt = 20000 / maxBlock * maxBlock, loadLastAt = 50000 / maxBlock * maxBlock;
    for (int position = 0; position < total; position += maxBlock)
    {
        if (position == loadLongAt || position == loadLastAt)
        {
            engine.loadImpulseResponse(toBuffer({position == loadLongAt ? irLong : irLast}), rate,
                                       Stereo::yes, Trim::no, Normalise::no);
            ASSERT_TRUE(engine.waitForPendingLoads(20000));
        }
        juce::dsp::AudioBlock<float> block(out.getArrayOfWritePointers(), 1, static_cast<size_t>(position),
                                           static_cast<size_t>(juce::jmin(maxBlock, total - position)));
        engine.process(juce::dsp::ProcessContextReplacing<float>(block));
    }
    EXPECT_LT(shortRing, 60000u * sizeof(float));
    EXPECT_GE(engine.getStatistics().inputHistoryBytes, 60000u * sizeof(float));

    // The long response's priming copied the window of its own length the short one's ring allowed: the
    // short response's length before its load.
    auto heard = x;
    std::fill(heard.begin(), heard.begin() + (loadLongAt - static_cast<int>(irShort.size())), 0.0f);
    double worst = 0.0, peak = 0.0;
    for (int t = loadLastAt + 2400 + maxBlock; t < total; t += 13)
    {
        const double expected = directAt(heard, irLast, t);
        peak = std::max(peak, std::abs(expected));
        worst = std::max(worst, std::abs(expected - static_cast<double>(out.getSample(0, t))));
    }
    EXPECT_LT(20.0 * std::log10(worst / peak), -100.0);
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

// The same in real time, with a new, longer response every 16384 samples: each hand-over catches up on what
// the audio thread heard while the loader primed, and each grown ring is filled from the loader's copy and
// the catch-up. Once the loads stop, the last response plays the whole input.
TEST(ConvolutionEngine, LongerAndLongerResponsesInRealTimeEachStartWithTheWholeInput)
{
    const double rate = 48000.0;
    const int maxBlock = 256;
    ConvolutionEngine engine;
    engine.loadImpulseResponse(toBuffer({noise(4000, 50, 1000.0f)}), rate, Stereo::yes, Trim::no,
                               Normalise::no);
    engine.prepare({rate, static_cast<juce::uint32>(maxBlock), 1});
    const int total = 200000;
    const auto x = noise(total, 51);
    juce::AudioBuffer<float> out(1, total);
    out.copyFrom(0, 0, x.data(), total);
    std::vector<float> last;
    int lastAt = 0;
    const auto start = std::chrono::steady_clock::now();
    int k = 0;
    for (int position = 0; position < total; position += maxBlock)
    {
        if (position % 16384 == 0 && position < 100000)
        {
            last = noise(20000 + 12000 * k, 60 + k, 6000.0f);
            ++k;
            lastAt = position;
            engine.loadImpulseResponse(toBuffer({last}), rate, Stereo::yes, Trim::no, Normalise::no);
        }
        juce::dsp::AudioBlock<float> block(out.getArrayOfWritePointers(), 1, static_cast<size_t>(position),
                                           static_cast<size_t>(juce::jmin(maxBlock, total - position)));
        engine.process(juce::dsp::ProcessContextReplacing<float>(block));
        std::this_thread::sleep_until(
            start + std::chrono::microseconds(static_cast<int64_t>((position + maxBlock) * 1e6 / rate)));
    }
    ASSERT_EQ(engine.getCurrentIRSize(), static_cast<int>(last.size()));
    double worst = 0.0, peak = 0.0;
    for (int t = total - 40000; t < total; t += 13)
    {
        const double expected = directAt(x, last, t);
        peak = std::max(peak, std::abs(expected));
        worst = std::max(worst, std::abs(expected - static_cast<double>(out.getSample(0, t))));
    }
    EXPECT_LT(20.0 * std::log10(worst / peak), -100.0) << "last load at " << lastAt;
}
