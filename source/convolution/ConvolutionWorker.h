#pragma once

#include "convolution/JobQueue.h"
#include "realtime/RealtimeSemaphore.h"
#include "realtime/ThreadPriority.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace kov::selvo
{
class PartitionedConvolver;

// One background thread that runs the worker stages' jobs of any number of convolvers, the nearest deadline
// first: when several convolvers reach partition boundaries together (a host's instances all started at
// once), every small stage's job runs before the large stages' ones, which have longer to go. post() never
// locks, allocates or waits, and may be called from any number of threads at once (several audio threads of a
// host, when the worker is shared).
class ConvolutionWorker
{
public:
    ConvolutionWorker();
    ~ConvolutionWorker();

    ConvolutionWorker(const ConvolutionWorker&) = delete;
    ConvolutionWorker& operator=(const ConvolutionWorker&) = delete;

    // The process's shared worker: made by the first caller, ended with the last owner.
    static std::shared_ptr<ConvolutionWorker> shared();

    // False when the queue is full (the job's deadline check then runs it on the audio thread).
    // partition: the stage's partition size (its job is due that many samples after it is posted).
    bool post(PartitionedConvolver* convolver, int stage, int64_t sequence, int partition) noexcept;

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
        int partition = 0; // the stage's: the pending jobs are ordered by it
    };

    JobQueue<Job, 256> jobs;
    PendingJobs<Job, 256> pending; // the worker thread's own
    RealtimeSemaphore wake;
    std::atomic<bool> quit{false};
    std::atomic<int> wantedPolicy{0};
    std::atomic<int> wantedPriority{0};
    std::atomic<int> priorityRequests{0};
    std::thread thread;
};
} // namespace kov::selvo
