#pragma once

// How the convolver cuts an impulse response into stages of growing partition size: the head runs on the
// audio thread in every call; later, larger stages run once per partition, on the audio thread when small
// and on the worker when large enough that a job has a whole partition of audio time before it is due.

#include <vector>

namespace kov::selvo
{
struct PartitionStage
{
    int partition = 0; // samples per partition (a power of two)
    int segments = 0;  // partitions in this stage
    int offset = 0;    // first impulse-response sample the stage covers
    bool onWorker = false;

    int end() const { return offset + partition * segments; }
};

struct PartitionLayoutOptions
{
    int headPartition = 0;         // 0: from the maximum block size
    int largestPartition = 32768;  // the largest partition size
    int workerMinPartition = 4096; // stages this large (and at least twice the block) go to the worker
    bool useWorker = true;         // false: every stage on the audio thread
    // One extra stage's transforms, in segment multiply-adds. A large stage's multiply-adds stream its
    // spectra from memory, several times slower than the transforms' work per sample in cache, which is
    // why fewer, larger segments pay off sooner than a count of operations suggests.
    float transformCostInSegments = 8.0f;
    int maxAudioSegments = 64; // at most this many segments in one audio-thread stage
};

// The stages for an impulse response of irLength samples (at least 1) and calls of up to maxBlockSize.
std::vector<PartitionStage> choosePartitionLayout(int irLength, int maxBlockSize,
                                                  const PartitionLayoutOptions& options = {});

// The head partition the default layout uses for a maximum block size.
int defaultHeadPartition(int maxBlockSize);

// The smallest power of two at least value (1 for value <= 1).
int nextPowerOfTwo(int value);
} // namespace kov::selvo
