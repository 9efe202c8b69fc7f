// The worker stages' jobs: posting a partition's job, collecting its output at the deadline (running it on
// the audio thread when nobody has started it), and running it on whichever thread gets it.

#include "dsp/convolution/ConvolverStage.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace kov::selvo
{
void PartitionedConvolver::triggerJob(Stage& stage, int64_t sequence, bool synchronous) noexcept
{
    if (stage.fillDropped)
        return;
    auto& slot = stage.slotFor(sequence);
    slot.state.store(Slot::posted, std::memory_order_release);

    if (synchronous || worker == nullptr)
    {
        while (stage.busy.exchange(true, std::memory_order_acquire))
            std::this_thread::yield(); // only while rendering offline: the worker is finishing a job
        runJobsUpTo(stage, sequence);
        stage.busy.store(false, std::memory_order_release);
        return;
    }

    jobsInFlight.fetch_add(1, std::memory_order_relaxed);
    if (!worker->post(this, stage.index, sequence, stage.shape.partition))
        jobsInFlight.fetch_sub(1, std::memory_order_release); // the deadline check runs it instead
}

void PartitionedConvolver::startWindow(Stage& stage, int64_t sequence, bool synchronous) noexcept
{
    stage.windowSequence = sequence;
    stage.windowValid = false;

    auto& slot = stage.slotFor(sequence);
    if (slot.sequence.load(std::memory_order_relaxed) != sequence)
        return; // its input was never taken (dropped while the machine was overloaded)

    for (;;)
    {
        const int state = slot.state.load(std::memory_order_acquire);
        if (state == Slot::done)
        {
            stage.windowValid = true;
            return;
        }
        if (state == Slot::posted && !stage.busy.exchange(true, std::memory_order_acquire))
        {
            // Nobody has started it: run it here rather than miss it.
            if (!synchronous)
            {
                rescuedCount.fetch_add(1, std::memory_order_relaxed);
                processRescuedCount().fetch_add(1, std::memory_order_relaxed);
            }
            runJobsUpTo(stage, sequence);
            stage.busy.store(false, std::memory_order_release);
            continue;
        }
        if (state != Slot::posted && state != Slot::running)
            return;
        if (!synchronous)
        {
            lateCount.fetch_add(1, std::memory_order_relaxed);
            processLateCount().fetch_add(1, std::memory_order_relaxed);
            return;
        }
        std::this_thread::yield(); // offline only
    }
}

void PartitionedConvolver::runJobFromWorker(int stageIndex, int64_t sequence) noexcept
{
    auto& stage = *stages[static_cast<size_t>(stageIndex)];
    while (stage.busy.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
    runJobsUpTo(stage, sequence);
    stage.busy.store(false, std::memory_order_release);
    jobsInFlight.fetch_sub(1, std::memory_order_release);
}

void PartitionedConvolver::runJobsUpTo(Stage& stage, int64_t sequence) noexcept
{
    const auto numSlots = static_cast<int64_t>(stage.slots.size());
    for (int64_t q = std::max(stage.nextToRun, sequence - numSlots + 1); q <= sequence; ++q)
    {
        auto& slot = stage.slotFor(q);
        if (slot.sequence.load(std::memory_order_acquire) != q)
            continue;
        int expected = Slot::posted;
        if (!slot.state.compare_exchange_strong(expected, Slot::running, std::memory_order_acq_rel))
            continue;
        executeJob(stage, slot, q);
        slot.state.store(Slot::done, std::memory_order_release);
    }
    stage.nextToRun = std::max(stage.nextToRun, sequence + 1);
}

void PartitionedConvolver::executeJob(Stage& stage, Slot& slot, int64_t sequence) noexcept
{
    const int p = stage.shape.partition;
    const int k = stage.shape.segments;
    const auto pz = static_cast<size_t>(p);

    // The previous job left this one's older segments' part when it ran just before (and nothing was
    // skipped).
    const bool fromCarry = stage.carryValid && sequence == stage.lastExecuted + 1;

    // Partitions that never ran (overload) count as silence.
    const int64_t gap = sequence - stage.lastExecuted - 1;
    if (gap > 0)
    {
        std::fill(stage.previousBlock.data, stage.previousBlock.data + stage.previousBlock.size, 0.0f);
        for (int64_t g = 0; g < std::min<int64_t>(gap, k); ++g)
        {
            stage.fdlCurrent = stage.fdlCurrent + 1 == k ? 0 : stage.fdlCurrent + 1;
            for (int c = 0; c < numChannels; ++c)
            {
                std::fill(stage.fdlRePtr(c, stage.fdlCurrent),
                          stage.fdlRePtr(c, stage.fdlCurrent) + stage.stride, 0.0f);
                std::fill(stage.fdlImPtr(c, stage.fdlCurrent),
                          stage.fdlImPtr(c, stage.fdlCurrent) + stage.stride, 0.0f);
            }
        }
    }
    stage.lastExecuted = sequence;

    stage.fdlCurrent = stage.fdlCurrent + 1 == k ? 0 : stage.fdlCurrent + 1;
    float* time = stage.jobTime.data;
    float* yRe = stage.jobSpectrum.data;
    float* yIm = stage.jobSpectrum.data + stage.stride;
    for (int c = 0; c < numChannels; ++c)
    {
        const int irChannel = std::min(c, numIrChannels - 1);
        float* previous = stage.previousBlock.data + static_cast<size_t>(c) * pz;
        float* audio = slot.audio.data + static_cast<size_t>(c) * pz;
        std::memcpy(time, previous, pz * sizeof(float));
        std::memcpy(time + p, audio, pz * sizeof(float));
        std::memcpy(previous, audio, pz * sizeof(float));

        float* xRe = stage.fdlRePtr(c, stage.fdlCurrent);
        float* xIm = stage.fdlImPtr(c, stage.fdlCurrent);
        stage.fft->forward(time, xRe, xIm);
        float* carryRe = stage.carry.size > 0 ? stage.carry.data + static_cast<size_t>(c) * 2 *
                                                                       static_cast<size_t>(stage.stride)
                                              : nullptr;
        float* carryIm = carryRe != nullptr ? carryRe + stage.stride : nullptr;
        if (fromCarry)
        {
            // The newest segment completes the sum; the transform consumes it.
            multiplyAddSpectra(carryRe, carryIm, xRe, xIm, stage.irRePtr(irChannel, 0),
                               stage.irImPtr(irChannel, 0), stage.stride);
            stage.fft->inverse(carryRe, carryIm, time);
        }
        else
        {
            // Stages without a carry pass null: no second sum.
            stage.multiplyAccumulate(c, irChannel, 0, yRe, yIm, carryRe, carryIm);
            stage.fft->inverse(yRe, yIm, time);
        }
        std::memcpy(audio, time + p, pz * sizeof(float)); // this channel's input is no longer needed
    }
    stage.carryValid = !fromCarry && stage.carry.size > 0;
}
} // namespace kov::selvo
