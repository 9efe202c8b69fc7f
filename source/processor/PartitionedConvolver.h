#pragma once

// A zero-latency, non-uniformly partitioned convolver (overlap-save in the frequency domain, FFTW).
//
// The impulse response is cut into stages of growing partition size. Stage 0 (the head) runs on the calling
// (audio) thread for every call, whatever its length: it transforms the partly filled current partition,
// which gives zero latency for any block size. The following stages run once per partition, on the audio
// thread when small, or as jobs on a ConvolutionWorker thread when large; a worker stage starts late enough
// in the impulse response that its job has at least one whole partition of audio time (and twice the
// largest block) before its result is needed. When a job is not finished at its deadline the audio thread
// runs it itself if nobody has started it, and otherwise counts it as late; it never waits, locks or
// allocates. In synchronous mode (offline rendering) every job runs on the calling thread, so the output
// does not depend on thread timing.
//
// Threads: construction, reset() and destruction off the audio thread, never concurrently with process();
// process() on one thread at a time.

#include "processor/RealtimeSync.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace selvo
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
    int largestPartition = 16384;  // the tail's partition size
    int workerMinPartition = 4096; // stages this large (and at least twice the block) go to the worker
    bool useWorker = true;         // false: every stage on the audio thread
    float transformCostInSegments = 12.0f; // one extra stage's transforms, in segment multiply-adds
    int maxAudioSegments = 64;             // at most this many segments in one audio-thread stage
};

// The stages for an impulse response of irLength samples (at least 1) and calls of up to maxBlockSize.
std::vector<PartitionStage> choosePartitionLayout(int irLength, int maxBlockSize,
                                                  const PartitionLayoutOptions& options = {});

// The head partition the default layout uses for a maximum block size.
int defaultHeadPartition(int maxBlockSize);

// Late and rescued worker results of every convolver in the process since it started (for benchmarks that
// reach the engine only through a plug-in's binary interface).
struct ConvolverEventCounts
{
    int64_t late = 0;
    int64_t rescued = 0;
};
ConvolverEventCounts getProcessConvolverEventCounts() noexcept;

class PartitionedConvolver;

// One background thread that runs the worker stages' jobs of any number of convolvers, in the order they
// were posted. post() is wait-free and may only be called from one thread (the audio thread).
class ConvolutionWorker
{
public:
    ConvolutionWorker();
    ~ConvolutionWorker();

    ConvolutionWorker(const ConvolutionWorker&) = delete;
    ConvolutionWorker& operator=(const ConvolutionWorker&) = delete;

    bool post(PartitionedConvolver* convolver, int stage, int64_t sequence) noexcept;

    // Asks the worker to run one priority step below the given (audio) thread's class, from its next job
    // on. Wait-free.
    void followPriority(ThreadPriority audioThread) noexcept;

private:
    void run();

    struct Job
    {
        PartitionedConvolver* convolver = nullptr;
        int stage = 0;
        int64_t sequence = 0;
    };

    static constexpr uint32_t capacity = 256; // a power of two
    Job jobs[capacity];
    std::atomic<uint32_t> writeIndex{0};
    std::atomic<uint32_t> readIndex{0};
    RealtimeSemaphore wake;
    std::atomic<bool> quit{false};
    std::atomic<int> wantedPolicy{0};
    std::atomic<int> wantedPriority{0};
    std::atomic<int> priorityRequests{0};
    std::thread thread;
};

class PartitionedConvolver
{
public:
    // Transforms the impulse response (allocates and plans; never on the audio thread). Processing channel c
    // convolves with impulse-response channel min(c, numIrChannels - 1). worker may be null: worker stages
    // then run on the calling thread.
    PartitionedConvolver(const float* const* ir, int numIrChannels, int irLength, int numChannels,
                         int maxBlockSize, const std::vector<PartitionStage>& layout,
                         ConvolutionWorker* worker);
    ~PartitionedConvolver();

    PartitionedConvolver(const PartitionedConvolver&) = delete;
    PartitionedConvolver& operator=(const PartitionedConvolver&) = delete;

    // Convolves numSamples samples of every channel (input and output may be the same memory). Any length is
    // accepted; the worker stages' deadlines assume calls of at most the maximum block size.
    // synchronous: run background jobs on the calling thread (waiting for the worker if it holds one).
    void process(const float* const* input, float* const* output, int numSamples, bool synchronous) noexcept;

    // Clears all history (waits for the worker's jobs of this convolver first). Not during process().
    void reset();

    int getNumChannels() const noexcept { return numChannels; }
    int getIrLength() const noexcept { return irLength; }
    const std::vector<PartitionStage>& getLayout() const noexcept { return layout; }

    // Worker results that were not ready at their deadline (each missed one partition of output).
    int64_t getLateCount() const noexcept { return lateCount.load(std::memory_order_relaxed); }

    // Worker jobs nobody had started by their deadline, which the audio thread then ran itself (correct
    // output, but that call took longer).
    int64_t getRescuedCount() const noexcept { return rescuedCount.load(std::memory_order_relaxed); }

    // Bytes of sample and spectrum memory this convolver holds.
    size_t getMemoryBytes() const noexcept { return memoryBytes; }

private:
    friend class ConvolutionWorker;

    struct FloatArray
    {
        FloatArray() = default;
        explicit FloatArray(size_t count);
        ~FloatArray();
        FloatArray(FloatArray&& other) noexcept;
        FloatArray& operator=(FloatArray&& other) noexcept;
        float* data = nullptr;
        size_t size = 0;
    };

    struct Transform;
    struct Slot;
    struct Stage;

    void processChunk(const float* const* input, float* const* output, int offset, int count,
                      bool synchronous) noexcept;
    void runHead(float* const* output, int offset, int cellPos, int count) noexcept;
    void runAudioStage(Stage& stage) noexcept;
    void sumTail(Stage& stage, int untilUnit) noexcept;
    void startWindow(Stage& stage, int64_t sequence, bool synchronous) noexcept;
    void triggerJob(Stage& stage, int64_t sequence, bool synchronous) noexcept;
    void runJobsUpTo(Stage& stage, int64_t sequence) noexcept; // the stage's busy flag held
    void executeJob(Stage& stage, Slot& slot, int64_t sequence) noexcept;
    void runJobFromWorker(int stageIndex, int64_t sequence) noexcept;
    void waitForWorkerJobs() const;
    void clearState() noexcept;

    const int numChannels;
    const int numIrChannels;
    const int irLength;
    const int maxBlockSize;
    const std::vector<PartitionStage> layout;
    ConvolutionWorker* const worker;

    std::vector<std::unique_ptr<Stage>> stages;
    int headSize = 0;

    // Audio-thread state.
    int64_t position = 0; // samples consumed since the last reset
    int historyMask = 0;  // input history ring, per channel
    std::vector<FloatArray> history;
    int accumulatorMask = 0; // output accumulator ring (audio-thread stages), per channel
    std::vector<FloatArray> accumulator;
    FloatArray timeScratch;           // 2 x the largest audio-thread partition
    FloatArray spectrumScratch;       // re and im of the largest audio-thread partition
    std::vector<FloatArray> headTail; // per channel: re and im of the head's past partitions' sum

    std::atomic<int> jobsInFlight{0};
    std::atomic<int64_t> lateCount{0};
    std::atomic<int64_t> rescuedCount{0};
    size_t memoryBytes = 0;
};
} // namespace selvo
