// The worker stages' jobs: posting a partition's job, collecting its output at the deadline (running it on
// the audio thread when nobody has started it), and running it on whichever thread gets it.

#include "dsp/convolution/ConvolverStages.h"
#include "dsp/convolution/SimdKernels.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace kov::selvo
{
void PartitionedConvolver::triggerJob(WorkerStage& stage, int64_t sequence, bool synchronous) noexcept
{
    if (stage.audio.fillDropped)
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
    if (!worker->post(this, stage.index, sequence, stage.partition()))
        jobsInFlight.fetch_sub(1, std::memory_order_release); // the deadline check runs it instead
}

void PartitionedConvolver::startWindow(WorkerStage& stage, int64_t sequence, bool synchronous) noexcept
{
    stage.audio.windowSequence = sequence;
    stage.audio.windowValid = false;

    auto& slot = stage.slotFor(sequence);
    if (slot.sequence.load(std::memory_order_relaxed) != sequence)
        return; // its input was never taken (dropped while the machine was overloaded)

    for (;;)
    {
        const int state = slot.state.load(std::memory_order_acquire);
        if (state == Slot::done)
        {
            stage.audio.windowValid = true;
            return;
        }
        if (state == Slot::posted && !stage.busy.exchange(true, std::memory_order_acquire))
        {
            // Nobody has started it: run it here rather than miss it.
            if (!synchronous)
                rescuedCount.fetch_add(1, std::memory_order_relaxed);
            runJobsUpTo(stage, sequence);
            stage.busy.store(false, std::memory_order_release);
            continue;
        }
        if (state != Slot::posted && state != Slot::running)
            return;
        if (!synchronous && !waitsAtDeadlines)
        {
            lateCount.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        std::this_thread::yield(); // offline, or ahead of the wall clock, only
    }
}

void PartitionedConvolver::runJobFromWorker(int stageIndex, int64_t sequence) noexcept
{
    auto& stage = *workerStages[static_cast<size_t>(stageIndex)];
    while (stage.busy.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
    runJobsUpTo(stage, sequence);
    stage.busy.store(false, std::memory_order_release);
    jobsInFlight.fetch_sub(1, std::memory_order_release);
}

void PartitionedConvolver::runJobsUpTo(WorkerStage& stage, int64_t sequence) noexcept
{
    const auto numSlots = static_cast<int64_t>(stage.slots.size());
    for (int64_t q = std::max(stage.jobs.nextToRun, sequence - numSlots + 1); q <= sequence; ++q)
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
    stage.jobs.nextToRun = std::max(stage.jobs.nextToRun, sequence + 1);
}

void PartitionedConvolver::executeJob(WorkerStage& stage, Slot& slot, int64_t sequence) noexcept
{
    auto& jobs = stage.jobs;
    auto& spectra = jobs.spectra;
    const int p = spectra.partition();
    const int k = spectra.segments();
    const int stride = spectra.stride();
    const auto pz = static_cast<size_t>(p);

    // The previous job left this one's older segments' part when it ran just before (and nothing was
    // skipped).
    const bool fromCarry = jobs.carryValid && sequence == jobs.lastExecuted + 1;

    // Partitions that never ran (overload) count as silence.
    const int64_t gap = sequence - jobs.lastExecuted - 1;
    if (gap > 0)
    {
        jobs.previousBlock.clear();
        for (int64_t g = 0; g < std::min<int64_t>(gap, k); ++g)
        {
            spectra.advance();
            spectra.clearNewest(numChannels);
        }
    }
    jobs.lastExecuted = sequence;

    spectra.advance();
    float* time = jobs.time.data();
    float* yRe = jobs.spectrum.data();
    float* yIm = jobs.spectrum.data() + stride;
    for (int c = 0; c < numChannels; ++c)
    {
        const int irChannel = std::min(c, numIrChannels - 1);
        float* previous = jobs.previousBlock.row(static_cast<size_t>(c), pz).data();
        float* audio = slot.audio.row(static_cast<size_t>(c), pz).data();
        std::memcpy(time, previous, pz * sizeof(float));
        std::memcpy(time + p, audio, pz * sizeof(float));
        std::memcpy(previous, audio, pz * sizeof(float));

        float* xRe = spectra.newestRe(c);
        float* xIm = spectra.newestIm(c);
        spectra.fft().forward(time, xRe, xIm);
        float* carryRe = jobs.carry.empty()
                             ? nullptr
                             : jobs.carry.row(static_cast<size_t>(c), 2 * static_cast<size_t>(stride)).data();
        float* carryIm = carryRe != nullptr ? carryRe + stride : nullptr;
        if (fromCarry)
        {
            // The newest segment completes the sum; the transform consumes it.
            multiplyAddSpectra(carryRe, carryIm, xRe, xIm, spectra.responseRePtr(irChannel, 0),
                               spectra.responseImPtr(irChannel, 0), stride);
            spectra.fft().inverse(carryRe, carryIm, time);
        }
        else
        {
            // Stages without a carry pass null: no second sum.
            spectra.multiplyAccumulate(c, irChannel, 0, yRe, yIm, carryRe, carryIm);
            spectra.fft().inverse(yRe, yIm, time);
        }
        std::memcpy(audio, time + p, pz * sizeof(float)); // this channel's input is no longer needed
    }
    jobs.carryValid = !fromCarry && !jobs.carry.empty();
}
} // namespace kov::selvo
