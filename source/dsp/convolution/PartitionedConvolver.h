#pragma once

// A zero-latency, non-uniformly partitioned convolver (overlap-save in the frequency domain).
//
// The impulse response is cut into stages of growing partition size. Stage 0 (the head) runs on the calling
// (audio) thread for every call, whatever its length: it transforms the partly filled current partition,
// which gives zero latency for any block size. The following stages run once per partition, on the audio
// thread when small, or as jobs on a ConvolutionWorker thread when large; a worker stage starts late enough
// in the impulse response that its job has at least one whole partition of audio time (and twice the
// largest block) before its result is needed. When a job is not finished at its deadline the audio thread
// runs it itself if nobody has started it, and otherwise counts it as late; it never waits, locks or
// allocates (unless asked to wait for late jobs: a stream rendered faster than real time). In synchronous mode (offline rendering) every job runs on the calling thread, so the output
// does not depend on thread timing.
//
// Threads: construction, reset() and destruction off the audio thread, never concurrently with process();
// process() on one thread at a time.

#include "dsp/convolution/AlignedFloats.h"
#include "dsp/convolution/ConvolutionWorker.h"
#include "dsp/convolution/PartitionLayout.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kov::selvo
{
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
    // waitForLateJobs: leave them to the worker, but wait at the deadline for one it is still running
    // rather than drop its partition (a stream rendered faster than real time: nobody listens at the
    // deadline).
    void process(const float* const* input, float* const* output, int numSamples, bool synchronous,
                 bool waitForLateJobs = false) noexcept;

    // Clears all history (waits for the worker's jobs of this convolver first). Not during process().
    void reset();

    int getNumChannels() const noexcept { return numChannels; }
    int getIrLength() const noexcept { return irLength; }
    const std::vector<PartitionStage>& getLayout() const noexcept { return layout; }

    // Worker results that were not ready at their deadline (each missed one partition of output). Any thread:
    // an atomic the processing thread adds to.
    int64_t getLateCount() const noexcept { return lateCount.load(std::memory_order_relaxed); }

    // Worker jobs nobody had started by their deadline, which the audio thread then ran itself (correct
    // output, but that call took longer). Any thread, as getLateCount().
    int64_t getRescuedCount() const noexcept { return rescuedCount.load(std::memory_order_relaxed); }

    // Bytes of sample and spectrum memory this convolver holds (fixed at construction: any thread).
    size_t getMemoryBytes() const noexcept { return memoryBytes; }

private:
    friend class ConvolutionWorker;

    struct AudioStage;
    struct Slot;
    struct WorkerStage;

    // Construction, step by step.
    void makeStages(const float* const* ir);
    void makeAudioThreadBuffers();

    // One slice: at most the rest of the head's current partition.
    void processSlice(const float* const* input, float* const* output, int offset, int count,
                      bool synchronous) noexcept;
    void beginWorkerPartitions(bool synchronous) noexcept;
    void takeInput(const float* const* input, int offset, int count) noexcept;
    void addStageOutputs(float* const* output, int offset, int count) noexcept;
    void finishPartitions(bool synchronous) noexcept;

    // The audio thread's stages (ConvolverAudioStages.cpp).
    void runHead(float* const* output, int offset, int headFilled, int count) noexcept;
    void runAudioStage(AudioStage& stage) noexcept;
    void sumOlderSegments(AudioStage& stage, int untilUnit) noexcept;

    // The worker stages' jobs (ConvolverJobs.cpp).
    void startWindow(WorkerStage& stage, int64_t sequence, bool synchronous) noexcept;
    void triggerJob(WorkerStage& stage, int64_t sequence, bool synchronous) noexcept;
    void runJobsUpTo(WorkerStage& stage, int64_t sequence) noexcept; // the stage's busy flag held
    void executeJob(WorkerStage& stage, Slot& slot, int64_t sequence) noexcept;
    void runJobFromWorker(int stageIndex, int64_t sequence) noexcept;
    void waitForWorkerJobs() const;
    void clearState() noexcept;

    const int numChannels;
    const int numIrChannels;
    const int irLength;
    const int maxBlockSize;
    const std::vector<PartitionStage> layout;
    ConvolutionWorker* const worker;

    std::vector<std::unique_ptr<AudioStage>> audioStages; // the head first, then the layout's order
    std::vector<std::unique_ptr<WorkerStage>> workerStages;
    int headSize = 0;

    // Audio-thread state.
    int64_t position = 0;          // samples consumed since the last reset
    bool waitsAtDeadlines = false; // this call's waitForLateJobs
    int historyMask = 0;           // input history ring, per channel
    std::vector<AlignedFloats> history;
    int accumulatorMask = 0; // output accumulator ring (audio-thread stages), per channel
    std::vector<AlignedFloats> accumulator;
    AlignedFloats timeScratch;     // 2 x the largest audio-thread partition
    AlignedFloats spectrumScratch; // re and im of the largest audio-thread partition

    std::atomic<int> jobsInFlight{0};
    std::atomic<int64_t> lateCount{0};
    std::atomic<int64_t> rescuedCount{0};
    size_t memoryBytes = 0;
};
} // namespace kov::selvo
