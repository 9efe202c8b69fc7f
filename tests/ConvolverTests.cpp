// The partitioned convolver against a direct double-precision convolution, its layout and worker, and the job
// queue between them. No JUCE: this program links the convolution core only.

#include "ConvolverSignals.h"
#include "convolution/JobQueue.h"
#include "convolution/PartitionedConvolver.h"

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
using kov::selvo::PartitionedConvolver;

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
} // namespace
