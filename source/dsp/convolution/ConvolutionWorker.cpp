/*
 * Runs posted convolver jobs on one background thread, fed through a lock-free ring with a single
 * producer and a single consumer. The poster advances writeIndex and run() advances readIndex, so
 * neither side needs a lock. Job posts, priority requests and shutdown share one semaphore, and
 * each stores its data before posting it.
 */
#include "dsp/convolution/ConvolutionWorker.h"

#include "dsp/convolution/Denormals.h"
#include "dsp/convolution/PartitionedConvolver.h"

#include <algorithm>

namespace kov::selvo
{
// The thread member is declared last, so the ring and semaphore exist before run() uses them.
ConvolutionWorker::ConvolutionWorker() : thread([this] { run(); }) {}

ConvolutionWorker::~ConvolutionWorker()
{
    quit.store(true);
    wake.post();
    thread.join();
}

bool ConvolutionWorker::post(PartitionedConvolver* convolver, int stage, int64_t sequence) noexcept
{
    const uint32_t w = writeIndex.load(std::memory_order_relaxed);
    // Unsigned subtraction survives index wrap: w = 2 with a read index of 4294967290 gives 8
    // queued.
    if (w - readIndex.load(std::memory_order_acquire) >= capacity)
        return false;
    jobs[w & (capacity - 1)] = Job{convolver, stage, sequence};
    writeIndex.store(w + 1, std::memory_order_release);
    wake.post();
    return true;
}

void ConvolutionWorker::followPriority(ThreadPriority audioThread) noexcept
{
    wantedPolicy.store(audioThread.policy, std::memory_order_relaxed);
    // Priority 10 becomes 9, 1 stays 1, and policy 0 gives 0.
    wantedPriority.store(audioThread.policy != 0 ? std::max(1, audioThread.priority - 1) : 0,
                         std::memory_order_relaxed);
    priorityRequests.fetch_add(1, std::memory_order_release);
    wake.post();
}

void ConvolutionWorker::run()
{
    // Not the class of whichever thread created it: the normal class until told to follow the audio thread.
    setCurrentThreadPriority({});
    setCurrentThreadName("selvo worker");
    disableDenormalsOnThisThread();
    int prioritySeen = 0;
    for (;;)
    {
        wake.wait();
        if (const int requests = priorityRequests.load(std::memory_order_acquire); requests != prioritySeen)
        {
            prioritySeen = requests;
            setCurrentThreadPriority({wantedPolicy.load(std::memory_order_relaxed),
                                      wantedPriority.load(std::memory_order_relaxed)});
        }
        for (;;)
        {
            const uint32_t r = readIndex.load(std::memory_order_relaxed);
            if (r == writeIndex.load(std::memory_order_acquire))
                break;
            // Copied out first, because advancing readIndex lets post() overwrite the entry.
            const Job job = jobs[r & (capacity - 1)];
            readIndex.store(r + 1, std::memory_order_release);
            job.convolver->runJobFromWorker(job.stage, job.sequence);
        }
        // Checked only once the ring is empty, so jobs queued before destruction still run.
        if (quit.load())
            return;
    }
}
} // namespace kov::selvo
