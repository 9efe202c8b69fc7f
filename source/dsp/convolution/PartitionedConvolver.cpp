/*
 * Convolves audio with an impulse response cut into stages of growing partition size, each held as
 * precomputed spectra. A call is split into slices that end at head-partition boundaries. Each
 * slice stores its input, runs the head for immediate output, then adds what the larger stages
 * prepared earlier: audio-thread stages through the accumulator ring, worker stages through slots
 * whose memory holds input first and the result later. The running sample count, position, decides
 * when partitions and output windows begin and end. Worker jobs must have finished before the
 * state is cleared or the object destroyed.
 */
#include "dsp/convolution/PartitionedConvolver.h"

#include "dsp/convolution/ConvolverStage.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <thread>

namespace kov::selvo
{
// One count for the whole process, not one per convolver. The static is constant-initialised, so
// even the first call takes no lock.
std::atomic<int64_t>& processLateCount() noexcept
{
    static std::atomic<int64_t> count{0};
    return count;
}

std::atomic<int64_t>& processRescuedCount() noexcept
{
    static std::atomic<int64_t> count{0};
    return count;
}

ConvolverEventCounts getProcessConvolverEventCounts() noexcept
{
    // Two separate relaxed loads: an event between them can show in one count and not the other,
    // so the pair is no exact snapshot.
    return {processLateCount().load(std::memory_order_relaxed),
            processRescuedCount().load(std::memory_order_relaxed)};
}

// The samples of ir are read only during construction and kept as spectra, so the caller may free
// them afterwards. The layout needs at least one stage, the head first, with a power-of-two
// partition because positions are wrapped with masks. Allocates and transforms, so it does not
// belong on the audio thread.
PartitionedConvolver::PartitionedConvolver(const float* const* ir, int numIrChannelsIn, int irLengthIn,
                                           int numChannelsIn, int maxBlockSizeIn,
                                           const std::vector<PartitionStage>& layoutIn,
                                           ConvolutionWorker* workerIn)
    : numChannels(std::max(1, numChannelsIn)), numIrChannels(std::max(1, numIrChannelsIn)),
      irLength(std::max(0, irLengthIn)), maxBlockSize(std::max(1, maxBlockSizeIn)), layout(layoutIn),
      worker(workerIn)
{
    assert(!layout.empty());
    headSize = layout.front().partition;

    int largestAudio = headSize;
    int accumulatorReach = headSize;
    for (const auto& shape : layout)
    {
        auto stage = std::make_unique<Stage>();
        stage->shape = shape;
        stage->index = static_cast<int>(stages.size());
        // A real transform of 2 x partition samples has partition + 1 bins: 65 for a partition of
        // 64. The stride pads that so each segment's spectrum starts on an aligned float.
        stage->bins = shape.partition + 1;
        stage->stride = roundUp(stage->bins, alignFloats);
        stage->fft = &FftPlan::forSize(2 * shape.partition);

        const size_t stride = static_cast<size_t>(stage->stride);
        const size_t segments = static_cast<size_t>(shape.segments);
        stage->irRe = AlignedFloats(static_cast<size_t>(numIrChannels) * segments * stride);
        stage->irIm = AlignedFloats(static_cast<size_t>(numIrChannels) * segments * stride);
        stage->fdlRe = AlignedFloats(static_cast<size_t>(numChannels) * segments * stride);
        stage->fdlIm = AlignedFloats(static_cast<size_t>(numChannels) * segments * stride);
        // The imaginary arrays have the same sizes as the real ones, hence the factor of two.
        memoryBytes += 2 * (stage->irRe.size + stage->fdlRe.size) * sizeof(float);

        // The impulse response's spectra, scaled so the inverse transform needs no scaling.
        AlignedFloats time(static_cast<size_t>(2 * shape.partition));
        const float scale = 1.0f / static_cast<float>(2 * shape.partition);
        for (int c = 0; c < numIrChannels; ++c)
        {
            for (int s = 0; s < shape.segments; ++s)
            {
                // The second half stays zero: a partition of filter in a transform twice as long
                // leaves one partition of output free of circular wrap-around. The buffer is
                // reused, so the last segment's samples must go too.
                std::fill(time.data, time.data + time.size, 0.0f);
                const int start = shape.offset + s * shape.partition;
                // The last segment is usually only part full: with irLength 1000, start 960 and
                // partition 64, count is 40. A segment starting at or past the end gets 0 and
                // becomes silence without reading ir.
                const int count = std::clamp(irLength - start, 0, shape.partition);
                if (count > 0)
                    std::memcpy(time.data, ir[c] + start, static_cast<size_t>(count) * sizeof(float));
                float* re =
                    stage->irRe.data + (static_cast<size_t>(c) * segments + static_cast<size_t>(s)) * stride;
                float* im =
                    stage->irIm.data + (static_cast<size_t>(c) * segments + static_cast<size_t>(s)) * stride;
                stage->fft->forward(time.data, re, im);
                for (int b = 0; b < stage->bins; ++b)
                {
                    re[b] *= scale;
                    im[b] *= scale;
                }
            }
        }

        if (shape.onWorker)
        {
            // A slot is taken when its partition starts filling and given back when its output window
            // ends, offset + partition samples later; a slice frees the window that ends at its start before
            // it fills, so a partition may refill the slot whose window ends where it begins.
            const int64_t reach = static_cast<int64_t>(shape.offset) + shape.partition;
            // Rounded up to whole partitions. With partition 4096 and offset 8192, reach is 12288
            // and three slots are enough: partition 0 plays from 8192 to 12288, exactly where
            // partition 3 starts filling.
            const size_t numSlots = static_cast<size_t>((reach + shape.partition - 1) / shape.partition);
            for (size_t i = 0; i < numSlots; ++i)
            {
                auto slot = std::make_unique<Slot>();
                slot->audio =
                    AlignedFloats(static_cast<size_t>(numChannels) * static_cast<size_t>(shape.partition));
                memoryBytes += slot->audio.size * sizeof(float);
                stage->slots.push_back(std::move(slot));
            }
            stage->previousBlock =
                AlignedFloats(static_cast<size_t>(numChannels) * static_cast<size_t>(shape.partition));
            // Jobs have work buffers of their own, because the shared scratch below is sized for
            // audio-thread partitions only and a job may run while the audio thread is using it.
            stage->jobTime = AlignedFloats(static_cast<size_t>(2 * shape.partition));
            stage->jobSpectrum = AlignedFloats(2 * stride);
            if (shape.segments >= Stage::minSegmentsForCarry)
            {
                stage->carry = AlignedFloats(static_cast<size_t>(numChannels) * 2 * stride);
                memoryBytes += stage->carry.size * sizeof(float);
            }
        }
        else
        {
            // The stage joins the list only at the end of the loop, so an empty list here means
            // this is the head, which uses headTail instead.
            if (!stages.empty())
                stage->tail = AlignedFloats(static_cast<size_t>(numChannels) * 2 * stride);
            largestAudio = std::max(largestAudio, shape.partition);
            accumulatorReach = std::max(accumulatorReach, shape.offset + headSize);
        }
        stages.push_back(std::move(stage));
    }

    // Both rings have power-of-two lengths so that a mask wraps the position. With a head of 64
    // and the farthest audio-thread stage at offset 256, the accumulator needs 256 + 64 + 64 = 384
    // samples and gets 512.
    const int historyLength = nextPowerOfTwo(2 * largestAudio);
    historyMask = historyLength - 1;
    const int accumulatorLength = nextPowerOfTwo(accumulatorReach + headSize);
    accumulatorMask = accumulatorLength - 1;
    for (int c = 0; c < numChannels; ++c)
    {
        history.emplace_back(static_cast<size_t>(historyLength));
        accumulator.emplace_back(static_cast<size_t>(accumulatorLength));
        headTail.emplace_back(2 * static_cast<size_t>(stages.front()->stride));
    }
    timeScratch = AlignedFloats(static_cast<size_t>(2 * largestAudio));
    spectrumScratch = AlignedFloats(2 * static_cast<size_t>(roundUp(largestAudio + 1, alignFloats)));
    memoryBytes += static_cast<size_t>(numChannels) * static_cast<size_t>(historyLength + accumulatorLength) *
                   sizeof(float);

    clearState();
}

PartitionedConvolver::~PartitionedConvolver()
{
    waitForWorkerJobs();
}

void PartitionedConvolver::waitForWorkerJobs() const
{
    // Polls with short sleeps, so it can block for as long as a job takes and must stay off the
    // audio thread.
    while (jobsInFlight.load(std::memory_order_acquire) > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void PartitionedConvolver::reset()
{
    // Clearing first would change delay lines and slot states under a running job. The caller must
    // also keep process() from running meanwhile.
    waitForWorkerJobs();
    clearState();
}

void PartitionedConvolver::clearState() noexcept
{
    position = 0;
    for (auto& h : history)
        std::fill(h.data, h.data + h.size, 0.0f);
    for (auto& a : accumulator)
        std::fill(a.data, a.data + a.size, 0.0f);
    for (auto& stage : stages)
    {
        std::fill(stage->fdlRe.data, stage->fdlRe.data + stage->fdlRe.size, 0.0f);
        std::fill(stage->fdlIm.data, stage->fdlIm.data + stage->fdlIm.size, 0.0f);
        stage->fdlCurrent = 0;
        std::fill(stage->tail.data, stage->tail.data + stage->tail.size, 0.0f);
        stage->tailUnitsDone = 0;
        stage->lastGrid = 0;
        if (stage->shape.onWorker)
        {
            for (auto& slot : stage->slots)
            {
                slot->state.store(Slot::free);
                slot->sequence.store(-1);
            }
            // carry itself is not cleared; carryValid marks its contents as unusable.
            std::fill(stage->previousBlock.data, stage->previousBlock.data + stage->previousBlock.size, 0.0f);
            stage->nextToRun = 0;
            stage->lastExecuted = -1;
            stage->carryValid = false;
            // Holds only until the next partition begins, which is at once, since position 0
            // starts a partition in every stage.
            stage->fillDropped = true;
            stage->windowSequence = -1;
            stage->windowValid = false;
        }
    }
}

//==============================================================================
void PartitionedConvolver::process(const float* const* input, float* const* output, int numSamples,
                                   bool synchronous) noexcept
{
    int done = 0;
    while (done < numSamples)
    {
        // With a head of 64, position 48 and 100 samples, the slices are 16, 64 and 20. Larger
        // partitions and stage offsets are multiples of the head, so a slice never crosses their
        // boundaries either, and the code below can test for them at slice ends alone.
        const int cellPos = static_cast<int>(position & (headSize - 1));
        const int count = std::min(numSamples - done, headSize - cellPos);
        processSlice(input, output, done, count, synchronous);
        done += count;
    }
}

void PartitionedConvolver::processSlice(const float* const* input, float* const* output, int offset,
                                        int count, bool synchronous) noexcept
{
    const int cellPos = static_cast<int>(position & (headSize - 1));

    // Worker stages: finish the window that ends here, start the one that begins, and start filling the
    // next job's input when a partition begins.
    for (auto& stagePtr : stages)
    {
        auto& stage = *stagePtr;
        if (!stage.shape.onWorker)
            continue;
        const int64_t p = stage.shape.partition;
        const int64_t rel = position - stage.shape.offset;
        if (rel >= 0 && rel % p == 0)
        {
            // Must come before the filling step below, which may want this very slot for the
            // partition that begins now.
            if (stage.windowValid)
                stage.slotFor(stage.windowSequence).state.store(Slot::free, std::memory_order_release);
            startWindow(stage, rel / p, synchronous);
        }
        if (position % p == 0)
        {
            const int64_t sequence = position / p;
            auto& slot = stage.slotFor(sequence);
            const int state = slot.state.load(std::memory_order_acquire);
            // If the slot is still taken, this partition's input is dropped for the stage rather
            // than written over memory a job may be using. A done slot can be refilled, since its
            // job has finished with it.
            stage.fillDropped = !(state == Slot::free || state == Slot::done);
            if (!stage.fillDropped)
            {
                slot.state.store(Slot::filling, std::memory_order_relaxed);
                slot.sequence.store(sequence, std::memory_order_relaxed);
            }
        }
    }

    // Input into the history ring and into the worker stages' current slots (before any output is written:
    // input and output may share memory).
    for (int c = 0; c < numChannels; ++c)
    {
        const float* in = input[c] + offset;
        copyToRing(history[static_cast<size_t>(c)].data, historyMask, position, in, count);

        for (auto& stagePtr : stages)
        {
            auto& stage = *stagePtr;
            if (!stage.shape.onWorker || stage.fillDropped)
                continue;
            const int p = stage.shape.partition;
            auto& slot = stage.slotFor(position / p);
            // Channels lie one after another, a partition each. The copy stays inside its channel
            // because the slice ends no later than the partition.
            std::memcpy(slot.audio.data + static_cast<size_t>(c) * static_cast<size_t>(p) +
                            static_cast<size_t>(position % p),
                        in, static_cast<size_t>(count) * sizeof(float));
        }
    }

    runHead(output, offset, cellPos, count);

    for (int c = 0; c < numChannels; ++c)
    {
        float* out = output[c] + offset;
        float* acc = accumulator[static_cast<size_t>(c)].data;
        const int start = static_cast<int>(position & accumulatorMask);
        // The ring read may wrap: with 512 samples, position 500 and count 64, 12 come from the
        // end and 52 from the start. What is read is zeroed at once, so that stages adding to
        // these cells on the next lap start from silence.
        const int first = std::min(count, accumulatorMask + 1 - start);
        addInto(out, acc + start, first);
        std::fill(acc + start, acc + start + first, 0.0f);
        addInto(out + first, acc, count - first);
        std::fill(acc, acc + (count - first), 0.0f);

        for (auto& stagePtr : stages)
        {
            auto& stage = *stagePtr;
            if (!stage.shape.onWorker || !stage.windowValid)
                continue;
            const int p = stage.shape.partition;
            // A valid window implies position has reached the stage's offset, so the remainder is
            // not negative.
            const auto within = static_cast<size_t>((position - stage.shape.offset) % p);
            addInto(out,
                    stage.slotFor(stage.windowSequence).audio.data +
                        static_cast<size_t>(c) * static_cast<size_t>(p) + within,
                    count);
        }
    }

    // From here position is the end of the slice, which the completion tests below rely on.
    position += count;

    // The head's partition is complete: its spectrum (computed above) stays in the delay line.
    auto& head = *stages.front();
    // The index moves only when the head's partition is full; slices that end inside it keep
    // working on the same entry. A single segment has no older entries to step through.
    if (cellPos + count == headSize && head.shape.segments > 1)
        head.fdlCurrent = head.fdlCurrent + 1 == head.shape.segments ? 0 : head.fdlCurrent + 1;

    // Partitions completed by this chunk; the other audio-thread stages do their share of the older
    // segments' sum, in proportion to the samples gone by since their last partition.
    for (size_t i = 1; i < stages.size(); ++i)
    {
        auto& stage = *stages[i];
        if (position % stage.shape.partition != 0)
        {
            if (!stage.shape.onWorker)
            {
                const int64_t total = stage.tailUnits();
                // The target counts from the last partition boundary, not from the last slice, and
                // rounds up: with 40 units and a partition of 1024, it is 3 after 64 samples and
                // 10 after 256. Spreading the sum this way avoids a load spike when the partition
                // completes.
                sumTail(stage,
                        static_cast<int>((total * (position - stage.lastGrid) + stage.shape.partition - 1) /
                                         stage.shape.partition));
            }
            continue;
        }
        // The partition just completed is one before the one position now starts: at 8192 with
        // partition 4096 it is number 1.
        if (stage.shape.onWorker)
            triggerJob(stage, position / stage.shape.partition - 1, synchronous);
        else
            runAudioStage(stage);
    }
}

} // namespace kov::selvo
