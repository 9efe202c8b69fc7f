#include "convolution/ConvolutionWorker.h"

#include "convolution/Denormals.h"
#include "convolution/PartitionedConvolver.h"
#include "realtime/ProcessWide.h"

#include <algorithm>

namespace kov::selvo
{
ConvolutionWorker::ConvolutionWorker() : thread([this] { run(); }) {}

std::shared_ptr<ConvolutionWorker> ConvolutionWorker::shared()
{
    return processWide<ConvolutionWorker>([] { return std::make_shared<ConvolutionWorker>(); });
}

ConvolutionWorker::~ConvolutionWorker()
{
    quit.store(true);
    wake.post();
    thread.join();
}

bool ConvolutionWorker::post(PartitionedConvolver* convolver, int stage, int64_t sequence,
                             int partition) noexcept
{
    if (!jobs.push(Job{convolver, stage, sequence, partition}))
        return false;
    wake.post();
    return true;
}

void ConvolutionWorker::followPriority(ThreadPriority audioThread) noexcept
{
    wantedPolicy.store(audioThread.policy, std::memory_order_relaxed);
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
        // Before each job, everything posted since joins the waiting ones, and the nearest deadline runs.
        // A job still being filled is not taken yet: its producer posts the semaphore once it is in.
        for (Job job;;)
        {
            while (!pending.isFull() && jobs.pop(job))
                pending.add(job);
            if (!pending.takeNearest(job))
                break;
            job.convolver->runJobFromWorker(job.stage, job.sequence);
        }
        if (quit.load())
            return;
    }
}
} // namespace kov::selvo
