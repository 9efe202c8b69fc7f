// The convolution engine: the partitioned convolver against a direct double-precision convolution, and the
// JUCE-facing engine's loading, hand-over and crossfade against juce::dsp::Convolution and against the
// loading arithmetic it must reproduce.

#include "TestHelpers.h"
#include "convolution/InputHistory.h"
#include "convolution/JobQueue.h"
#include "convolution/PartitionedConvolver.h"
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

namespace
{
using kov::selvo::ConvolutionEngine;
using kov::selvo::PartitionedConvolver;
using Stereo = ConvolutionEngine::Stereo;
using Trim = ConvolutionEngine::Trim;
using Normalise = ConvolutionEngine::Normalise;

std::vector<float> noise(int length, uint32_t seed, float decaySamples = 0.0f)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal;
    std::vector<float> v(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        v[static_cast<size_t>(i)] =
            normal(rng) * (decaySamples > 0.0f ? std::exp(-static_cast<float>(i) / decaySamples) : 1.0f);
    return v;
}

// y[t] = sum h[k] x[t - k], in double precision.
double directAt(const std::vector<float>& x, const std::vector<float>& h, int64_t t)
{
    double sum = 0.0;
    const int64_t kMax = std::min<int64_t>(static_cast<int64_t>(h.size()) - 1, t);
    for (int64_t k = 0; k <= kMax; ++k)
        sum += static_cast<double>(h[static_cast<size_t>(k)]) *
               static_cast<double>(x[static_cast<size_t>(t - k)]);
    return sum;
}

struct Accuracy
{
    double peak = 0.0;
    double maxError = 0.0;
    double decibels() const { return maxError <= 0.0 ? -400.0 : 20.0 * std::log10(maxError / peak); }
};

// Compares y with x * h at every position (short responses) or at about `positions` positions spread over
// the output (a prime step, so they fall at every phase of the partitions).
Accuracy compareWithDirect(const std::vector<float>& x, const std::vector<float>& h,
                           const std::vector<float>& y, int64_t positions = 1200)
{
    Accuracy a;
    const auto n = static_cast<int64_t>(y.size());
    int64_t step = 1;
    if (h.size() >= 5000)
    {
        step = std::max<int64_t>(1, n / positions);
        while (step > 2 && (step % 2 == 0 || step % 3 == 0 || step % 5 == 0))
            --step;
    }
    for (int64_t t = 0; t < n; t += step)
    {
        const double expected = directAt(x, h, t);
        a.peak = std::max(a.peak, std::abs(expected));
        a.maxError =
            std::max(a.maxError, std::abs(expected - static_cast<double>(y[static_cast<size_t>(t)])));
    }
    return a;
}

// Block lengths: fixed, or a repeating pattern, or random in 1..max.
std::vector<int> blockPattern(const std::string& kind, int maxBlock, int total)
{
    std::vector<int> blocks;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> any(1, maxBlock);
    const std::vector<int> odd{
        37, maxBlock, 1, maxBlock / 2 + 3, 99 % maxBlock + 1, maxBlock - 1 > 0 ? maxBlock - 1 : 1};
    for (int done = 0, i = 0; done < total; ++i)
    {
        int n = maxBlock;
        if (kind == "random")
            n = any(rng);
        else if (kind == "odd")
            n = std::min(odd[static_cast<size_t>(i) % odd.size()], maxBlock);
        n = std::min(n, total - done);
        blocks.push_back(n);
        done += n;
    }
    return blocks;
}

//==============================================================================
struct ConvolverCase
{
    int irLength;
    int maxBlock;
    const char* blocks;
    int channels;
    int irChannels;
    bool withWorkerThread; // the worker exists, but the run is synchronous (offline): timing never matters
};

class PartitionedConvolverAgainstDirect : public ::testing::TestWithParam<ConvolverCase>
{
};

TEST_P(PartitionedConvolverAgainstDirect, MatchesWithinMinus100dB)
{
    const auto param = GetParam();
    std::vector<std::vector<float>> ir;
    for (int c = 0; c < param.irChannels; ++c)
        ir.push_back(noise(param.irLength, 100u + static_cast<uint32_t>(c),
                           static_cast<float>(param.irLength) / 4.0f));
    const float* irPointers[2] = {ir[0].data(), ir.back().data()};

    const auto layout = kov::selvo::choosePartitionLayout(param.irLength, param.maxBlock);
    kov::selvo::ConvolutionWorker worker;
    PartitionedConvolver convolver(irPointers, param.irChannels, param.irLength, param.channels,
                                   param.maxBlock, layout, param.withWorkerThread ? &worker : nullptr);

    // Long enough for every partition to contribute, and past the end of the response.
    const int total = std::min(param.irLength + 4 * param.maxBlock + 1000, 420000);
    std::vector<std::vector<float>> x, y;
    for (int c = 0; c < param.channels; ++c)
    {
        x.push_back(noise(total, 200u + static_cast<uint32_t>(c)));
        y.push_back(x.back()); // processed in place
    }

    int position = 0;
    for (int n : blockPattern(param.blocks, param.maxBlock, total))
    {
        float* io[2] = {y[0].data() + position, y.back().data() + position};
        convolver.process(io, io, n, true);
        position += n;
    }

    for (int c = 0; c < param.channels; ++c)
    {
        const auto& h = ir[static_cast<size_t>(std::min(c, param.irChannels - 1))];
        const auto accuracy = compareWithDirect(x[static_cast<size_t>(c)], h, y[static_cast<size_t>(c)]);
        EXPECT_LT(accuracy.decibels(), -100.0) << "channel " << c << ", peak " << accuracy.peak;
    }
    EXPECT_EQ(convolver.getLateCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    LengthsBlocksAndChannels, PartitionedConvolverAgainstDirect,
    ::testing::Values(ConvolverCase{1, 64, "fixed", 2, 2, false}, // one sample
                      ConvolverCase{1, 100, "random", 1, 1, false}, ConvolverCase{2, 64, "odd", 2, 1, false},
                      ConvolverCase{63, 64, "fixed", 2, 2, false}, // around the head partition
                      ConvolverCase{64, 64, "random", 2, 2, false}, ConvolverCase{65, 64, "odd", 2, 2, false},
                      ConvolverCase{257, 96, "random", 2, 2, false},
                      ConvolverCase{1000, 1000, "odd", 2, 2, false},  // a block that is not a power of two
                      ConvolverCase{4097, 128, "random", 2, 1, true}, // mono response, stereo processing
                      ConvolverCase{8193, 64, "odd", 1, 2, true},     // stereo response, mono processing
                      ConvolverCase{40000, 64, "random", 2, 2, true}, // reaches a worker stage
                      ConvolverCase{48000, 480, "odd", 2, 2, true},
                      ConvolverCase{100000, 1024, "random", 2, 2, true},
                      ConvolverCase{384000, 64, "fixed", 2, 2, true}, // 8 s at 48 kHz
                      ConvolverCase{384000, 300, "random", 2, 2, true}),
    [](const ::testing::TestParamInfo<ConvolverCase>& info)
    {
        const auto& c = info.param;
        return "ir" + std::to_string(c.irLength) + "_block" + std::to_string(c.maxBlock) + "_" + c.blocks +
               "_" + std::to_string(c.channels) + "ch_ir" + std::to_string(c.irChannels) + "ch" +
               (c.withWorkerThread ? "_worker" : "");
    });

//==============================================================================
// Unit impulses either side of every stage's first sample (and at the end): an impulse at any phase must
// give exactly the response back, shifted.
TEST(PartitionedConvolver, PartitionBoundariesAreExact)
{
    for (int maxBlock : {64, 100, 512, 1024})
    {
        const int length = 200000;
        const auto layout = kov::selvo::choosePartitionLayout(length, maxBlock);
        std::vector<float> ir(static_cast<size_t>(length), 0.0f);
        float value = 0.5f;
        for (const auto& stage : layout)
            for (int s = 0; s < stage.segments; ++s)
                for (int d : {-1, 0, 1})
                {
                    const int at = stage.offset + s * stage.partition + d;
                    if (at >= 0 && at < length)
                        ir[static_cast<size_t>(at)] = (value = -value * 1.01f);
                }
        ir.back() = 0.75f;

        for (int phase : {0, 1, 37, maxBlock - 1})
        {
            const float* irPointer = ir.data();
            PartitionedConvolver convolver(&irPointer, 1, length, 1, maxBlock, layout, nullptr);
            const int total = length + phase + maxBlock;
            std::vector<float> y(static_cast<size_t>(total), 0.0f);
            y[static_cast<size_t>(phase)] = 1.0f;
            int position = 0;
            for (int n : blockPattern("odd", maxBlock, total))
            {
                float* io = y.data() + position;
                convolver.process(&io, &io, n, false);
                position += n;
            }
            double worst = 0.0;
            for (int t = 0; t < total; ++t)
            {
                const int k = t - phase;
                const float expected = k >= 0 && k < length ? ir[static_cast<size_t>(k)] : 0.0f;
                worst = std::max(worst, static_cast<double>(std::abs(expected - y[static_cast<size_t>(t)])));
            }
            EXPECT_LT(worst, 1e-6) << "block " << maxBlock << ", phase " << phase;
        }
    }
}

TEST(PartitionedConvolver, LayoutCoversTheResponseWithoutGapsAndMeetsWorkerDeadlines)
{
    for (int length : {1, 63, 64, 65, 1000, 8192, 40000, 384000, 1000000})
        for (int maxBlock : {1, 32, 64, 100, 128, 256, 512, 1000, 1024, 4096})
        {
            const auto layout = kov::selvo::choosePartitionLayout(length, maxBlock);
            ASSERT_FALSE(layout.empty());
            EXPECT_EQ(layout.front().offset, 0);
            EXPECT_FALSE(layout.front().onWorker);
            for (size_t i = 0; i < layout.size(); ++i)
            {
                const auto& s = layout[i];
                EXPECT_GT(s.segments, 0);
                EXPECT_EQ(s.partition & (s.partition - 1), 0);
                if (i > 0)
                {
                    EXPECT_EQ(s.offset, layout[i - 1].end()) << "gap before stage " << i;
                    // On the audio thread a stage needs its offset >= its partition; a worker stage needs a
                    // whole partition and twice the largest block of audio time on top.
                    EXPECT_GE(s.offset, s.partition);
                    if (s.onWorker)
                    {
                        EXPECT_GE(s.offset - s.partition, std::max(s.partition, 2 * maxBlock));
                    }
                    EXPECT_EQ(s.offset % layout.front().partition, 0);
                }
            }
            EXPECT_GE(layout.back().end(), length);
            EXPECT_LT(layout.back().end() - layout.back().partition, length);
        }
}

// Paced in real time with the worker thread computing the large partitions: nothing is late and the output
// is the synchronous (offline) output, bit for bit. A job slot is refilled at the first partition start after
// its output window ends: in the default layout, the worker stages' windows end at their partition
// boundaries, so a slot is refilled in the very slice that ends its window; the second layout's worker stage
// starts a quarter of a partition after a boundary.
TEST(PartitionedConvolver, WorkerThreadInRealTimeGivesTheOfflineOutput)
{
    const int length = 60000;
    const int maxBlock = 128;
    const double rate = 48000.0;
    auto ir = noise(length, 5, 15000.0f);
    const float* irPointer = ir.data();
    const int total = static_cast<int>(rate * 1.6);
    const auto x = noise(total, 6);

    using kov::selvo::PartitionStage;
    const std::vector<std::vector<PartitionStage>> layouts{
        kov::selvo::choosePartitionLayout(length, maxBlock),
        // 9216 = 2.25 x 4096: each output window spans two of the worker stage's input partitions.
        {PartitionStage{128, 72, 0, false}, PartitionStage{4096, 13, 9216, true}},
    };
    for (const auto& layout : layouts)
    {
        ASSERT_TRUE(std::any_of(layout.begin(), layout.end(), [](const auto& s) { return s.onWorker; }));
        SCOPED_TRACE("stages: " + std::to_string(layout.size()));

        kov::selvo::ConvolutionWorker worker;
        PartitionedConvolver realtime(&irPointer, 1, length, 1, maxBlock, layout, &worker);
        PartitionedConvolver offline(&irPointer, 1, length, 1, maxBlock, layout, nullptr);

        std::vector<float> a = x, b = x;
        const auto start = std::chrono::steady_clock::now();
        int position = 0;
        for (int n : blockPattern("random", maxBlock, total))
        {
            float* pa = a.data() + position;
            float* pb = b.data() + position;
            realtime.process(&pa, &pa, n, false);
            offline.process(&pb, &pb, n, true);
            position += n;
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(static_cast<int64_t>(position * 1e6 / rate)));
        }
        EXPECT_EQ(realtime.getLateCount(), 0);
        EXPECT_EQ(a, b);
        EXPECT_LT(compareWithDirect(x, ir, a, 2000).decibels(), -100.0);
    }
}

// The jobs the worker has taken and not yet run: the smallest partition (the nearest deadline) first, equal
// partitions in the order they came, whatever arrives in between.
TEST(JobQueue, PendingJobsComeOutNearestDeadlineFirst)
{
    struct Job
    {
        char name = 0;
        int partition = 0;
    };
    kov::selvo::PendingJobs<Job, 6> pending;
    for (const Job job : {Job{'a', 32768}, Job{'b', 4096}, Job{'c', 16384}, Job{'d', 4096}, Job{'e', 32768}})
        pending.add(job);
    std::string order;
    Job next;
    ASSERT_TRUE(pending.takeNearest(next));
    order += next.name;
    pending.add({'f', 4096});
    pending.add({'g', 1024});
    EXPECT_TRUE(pending.isFull());
    while (pending.takeNearest(next))
        order += next.name;
    EXPECT_EQ(order, "bgdfcae");
    EXPECT_FALSE(pending.isFull());
}

// The worker's queue with several producers at once: every item comes out exactly once, each producer's in
// its order; a full queue refuses at once and takes again after one pop.
TEST(JobQueue, ManyProducersOneConsumerLoseNothingAndKeepEachProducersOrder)
{
    struct Item
    {
        int producer = -1;
        int index = -1;
    };
    {
        kov::selvo::JobQueue<Item, 8> queue;
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE(queue.push({0, i}));
        EXPECT_FALSE(queue.push({0, 8}));
        Item item;
        ASSERT_TRUE(queue.pop(item));
        EXPECT_EQ(item.index, 0);
        EXPECT_TRUE(queue.push({0, 8}));
        for (int i = 1; i <= 8; ++i)
            ASSERT_TRUE(queue.pop(item) && item.index == i) << i;
        EXPECT_FALSE(queue.pop(item));
    }

    constexpr int producers = 4;
    constexpr int perProducer = 100000;
    kov::selvo::JobQueue<Item, 64> queue; // small, so that producers meet a full queue too
    // Nothing waits forever on a broken queue: after this, producers and the consumer give up.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back(
            [&queue, &giveUp, p]
            {
                for (int i = 0; i < perProducer; ++i)
                    while (!queue.push({p, i}))
                        if (std::chrono::steady_clock::now() > giveUp)
                            return;
                        else
                            std::this_thread::yield();
            });
    std::vector<int> next(producers, 0);
    int received = 0, outOfOrder = 0;
    for (Item item; received < producers * perProducer;)
    {
        if (!queue.pop(item))
        {
            if (std::chrono::steady_clock::now() > giveUp)
                break;
            std::this_thread::yield();
            continue;
        }
        if (item.producer < 0 || item.producer >= producers)
        {
            ADD_FAILURE() << "an item no producer pushed";
            break;
        }
        if (item.index != next[static_cast<size_t>(item.producer)])
            ++outOfOrder;
        next[static_cast<size_t>(item.producer)] = item.index + 1;
        ++received;
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(received, producers * perProducer);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(next, std::vector<int>(producers, perProducer));
    Item item;
    EXPECT_FALSE(queue.pop(item));
}

// One worker shared by convolvers that three audio threads process at once (a host's parallel mixer), each
// paced in real time: every job posted from every thread runs, none late, and each output is its offline
// output, bit for bit.
TEST(PartitionedConvolver, OneWorkerSharedByThreadsProcessingAtOnceGivesTheOfflineOutputs)
{
    const int length = 60000;
    const int maxBlock = 64;
    const double rate = 48000.0;
    const auto layout = kov::selvo::choosePartitionLayout(length, maxBlock);
    ASSERT_TRUE(std::any_of(layout.begin(), layout.end(), [](const auto& s) { return s.onWorker; }));
    const auto worker = kov::selvo::ConvolutionWorker::shared();
    EXPECT_EQ(worker, kov::selvo::ConvolutionWorker::shared());

    constexpr int threads = 3;
    std::vector<std::vector<float>> irs, inputs, outputs(threads);
    for (int t = 0; t < threads; ++t)
    {
        irs.push_back(noise(length, 40u + static_cast<uint32_t>(t), 15000.0f));
        inputs.push_back(noise(static_cast<int>(rate * 1.2), 50u + static_cast<uint32_t>(t)));
    }
    const auto blocks = blockPattern("random", maxBlock, static_cast<int>(inputs[0].size()));
    const auto convolve = [&](int t, std::vector<float>& x, bool realtime)
    {
        const float* irPointer = irs[static_cast<size_t>(t)].data();
        PartitionedConvolver convolver(&irPointer, 1, length, 1, maxBlock, layout,
                                       realtime ? worker.get() : nullptr);
        const auto start = std::chrono::steady_clock::now();
        int position = 0;
        for (int n : blocks)
        {
            float* p = x.data() + position;
            convolver.process(&p, &p, n, !realtime);
            position += n;
            if (realtime)
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(static_cast<int64_t>(position * 1e6 / rate)));
        }
        return convolver.getLateCount();
    };

    int64_t late[threads] = {};
    std::vector<std::thread> audio;
    for (int t = 0; t < threads; ++t)
        audio.emplace_back(
            [&, t]
            {
                outputs[static_cast<size_t>(t)] = inputs[static_cast<size_t>(t)];
                late[t] = convolve(t, outputs[static_cast<size_t>(t)], true);
            });
    for (auto& thread : audio)
        thread.join();
    for (int t = 0; t < threads; ++t)
    {
        auto expected = inputs[static_cast<size_t>(t)];
        convolve(t, expected, false);
        EXPECT_EQ(late[t], 0) << "thread " << t;
        EXPECT_TRUE(outputs[static_cast<size_t>(t)] == expected) << "thread " << t;
    }
}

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
