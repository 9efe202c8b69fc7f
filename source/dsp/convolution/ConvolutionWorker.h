#pragma once

#include "dsp/convolution/RealtimeSemaphore.h"
#include "dsp/convolution/ThreadPriority.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace kov::selvo
{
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
} // namespace kov::selvo
