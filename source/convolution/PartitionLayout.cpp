#include "convolution/PartitionLayout.h"

#include <algorithm>

namespace kov::selvo
{
int nextPowerOfTwo(int value)
{
    int p = 1;
    while (p < value)
        p <<= 1;
    return p;
}

int defaultHeadPartition(int maxBlockSize)
{
    return std::clamp(nextPowerOfTwo(std::max(1, maxBlockSize)), 64, 1024);
}

std::vector<PartitionStage> choosePartitionLayout(int irLength, int maxBlockSize,
                                                  const PartitionLayoutOptions& options)
{
    irLength = std::max(1, irLength);
    maxBlockSize = std::max(1, maxBlockSize);

    const int head = options.headPartition > 0 ? nextPowerOfTwo(options.headPartition)
                                               : defaultHeadPartition(maxBlockSize);
    const int largest = std::max(head, nextPowerOfTwo(options.largestPartition));

    // Partition sizes: the head, then four times the one before while that stays within the largest, then
    // the largest.
    std::vector<int> sizes{head};
    while (sizes.back() <= largest / 4)
        sizes.push_back(sizes.back() * 4);
    if (sizes.back() < largest)
        sizes.push_back(largest);

    const auto runsOnWorker = [&](int p)
    { return options.useWorker && p >= options.workerMinPartition && p >= 2 * maxBlockSize; };
    // A worker stage's job has max(partition, 2 x block) samples of audio time between its trigger and the
    // moment its output is needed; an audio-thread stage runs at the moment its input is complete.
    const auto minimumOffset = [&](int p) { return runsOnWorker(p) ? p + std::max(p, 2 * maxBlockSize) : p; };
    const auto ceilDiv = [](int a, int b) { return (a + b - 1) / b; };

    std::vector<PartitionStage> stages;
    int offset = 0;
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        PartitionStage stage;
        stage.partition = sizes[i];
        stage.offset = offset;
        stage.onWorker = i > 0 && runsOnWorker(sizes[i]);

        const int remaining = irLength - offset;
        const int segmentsIfLast = ceilDiv(remaining, stage.partition);
        const bool isLargest = i + 1 == sizes.size();

        if (!isLargest)
        {
            const int nextSize = sizes[i + 1];
            // The next stage starts at its minimum offset, on this stage's partition grid.
            int nextOffset = std::max(minimumOffset(nextSize), offset + stage.partition);
            nextOffset = offset + ceilDiv(nextOffset - offset, stage.partition) * stage.partition;
            const int segmentsBeforeNext = (nextOffset - offset) / stage.partition;

            bool last = segmentsIfLast <= segmentsBeforeNext;
            if (!last)
            {
                // Would covering the rest with this stage cost less than one more stage?
                const float costLast = static_cast<float>(segmentsIfLast);
                const float costNext = static_cast<float>(segmentsBeforeNext) +
                                       options.transformCostInSegments +
                                       static_cast<float>(ceilDiv(irLength - nextOffset, nextSize));
                const bool withinSpikeLimit = stage.onWorker || segmentsIfLast <= options.maxAudioSegments;
                last = costLast <= costNext && withinSpikeLimit;
            }
            if (last)
            {
                stage.segments = segmentsIfLast;
                stages.push_back(stage);
                break;
            }
            stage.segments = segmentsBeforeNext;
            stages.push_back(stage);
            offset = nextOffset;
        }
        else
        {
            stage.segments = segmentsIfLast;
            stages.push_back(stage);
        }
    }
    return stages;
}
} // namespace kov::selvo
