#include "dsp/convolution/PartitionedConvolver.h"

#include "dsp/convolution/ConvolverStages.h"
#include "dsp/convolution/SimdKernels.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <thread>

namespace kov::selvo
{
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
    makeStages(ir);
    makeAudioThreadBuffers();
    clearState();
}

void PartitionedConvolver::makeStages(const float* const* ir)
{
    // The head is always the audio thread's, whatever the layout says.
    for (size_t i = 0; i < layout.size(); ++i)
    {
        const auto& shape = layout[i];
        if (i > 0 && shape.onWorker)
        {
            workerStages.push_back(std::make_unique<WorkerStage>(static_cast<int>(workerStages.size()), shape,
                                                                 ir, numIrChannels, irLength, numChannels));
            memoryBytes += workerStages.back()->getMemoryBytes();
        }
        else
        {
            audioStages.push_back(
                std::make_unique<AudioStage>(shape, ir, numIrChannels, irLength, numChannels));
            memoryBytes += audioStages.back()->spectra.getMemoryBytes();
        }
    }
}

PartitionedConvolver::WorkerStage::WorkerStage(int indexInStages, const PartitionStage& stageShape,
                                               const float* const* ir, int numIrChannels, int irLength,
                                               int numChannels)
    : shape(stageShape), index(indexInStages), jobs(stageShape, ir, numIrChannels, irLength, numChannels)
{
    const auto partitionFloats = static_cast<size_t>(numChannels) * static_cast<size_t>(shape.partition);
    const auto stride = static_cast<size_t>(jobs.spectra.stride());

    // A slot is taken when its partition starts filling and given back when its output window ends,
    // offset + partition samples later; a slice frees the window that ends at its start before it fills, so
    // a partition may refill the slot whose window ends where it begins.
    const int64_t reach = static_cast<int64_t>(shape.offset) + shape.partition;
    const auto numSlots = static_cast<size_t>((reach + shape.partition - 1) / shape.partition);
    for (size_t i = 0; i < numSlots; ++i)
        slots.push_back(std::make_unique<Slot>(partitionFloats));

    jobs.previousBlock = AlignedFloats(partitionFloats);
    jobs.time = AlignedFloats(static_cast<size_t>(2 * shape.partition));
    jobs.spectrum = AlignedFloats(2 * stride);
    if (shape.segments >= minSegmentsForCarry)
        jobs.carry = AlignedFloats(static_cast<size_t>(numChannels) * 2 * stride);
}

size_t PartitionedConvolver::WorkerStage::getMemoryBytes() const noexcept
{
    size_t bytes = jobs.spectra.getMemoryBytes() + jobs.carry.bytes();
    for (const auto& slot : slots)
        bytes += slot->audio.bytes();
    return bytes;
}

void PartitionedConvolver::WorkerStage::clear() noexcept
{
    for (auto& slot : slots)
    {
        slot->state.store(Slot::free);
        slot->sequence.store(-1);
    }
    jobs.spectra.clearInput();
    jobs.previousBlock.clear();
    jobs.nextToRun = 0;
    jobs.lastExecuted = -1;
    jobs.carryValid = false;
    audio = {};
}

void PartitionedConvolver::makeAudioThreadBuffers()
{
    // The input history holds the two partitions the largest audio-thread stage transforms; the output
    // accumulator reaches as far ahead as the latest of those stages writes.
    int largestAudio = headSize;
    int accumulatorReach = headSize;
    for (const auto& stage : audioStages)
    {
        largestAudio = std::max(largestAudio, stage->spectra.partition());
        accumulatorReach = std::max(accumulatorReach, stage->spectra.getShape().offset + headSize);
    }

    const int historyLength = nextPowerOfTwo(2 * largestAudio);
    historyMask = historyLength - 1;
    const int accumulatorLength = nextPowerOfTwo(accumulatorReach + headSize);
    accumulatorMask = accumulatorLength - 1;
    for (int c = 0; c < numChannels; ++c)
    {
        history.emplace_back(static_cast<size_t>(historyLength));
        accumulator.emplace_back(static_cast<size_t>(accumulatorLength));
    }
    timeScratch = AlignedFloats(static_cast<size_t>(2 * largestAudio));
    spectrumScratch = AlignedFloats(2 * static_cast<size_t>(roundUp(largestAudio + 1, alignFloats)));
    memoryBytes += static_cast<size_t>(numChannels) * static_cast<size_t>(historyLength + accumulatorLength) *
                   sizeof(float);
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
        h.clear();
    for (auto& a : accumulator)
        a.clear();
    for (auto& stage : audioStages)
        stage->clear();
    for (auto& stage : workerStages)
        stage->clear();
}

//==============================================================================
void PartitionedConvolver::process(const float* const* input, float* const* output, int numSamples,
                                   bool synchronous, bool waitForLateJobs) noexcept
{
    waitsAtDeadlines = waitForLateJobs;
    int done = 0;
    while (done < numSamples)
    {
        const int headFilled = static_cast<int>(position & (headSize - 1));
        const int count = std::min(numSamples - done, headSize - headFilled);
        processSlice(input, output, done, count, synchronous);
        done += count;
    }
}

void PartitionedConvolver::processSlice(const float* const* input, float* const* output, int offset,
                                        int count, bool synchronous) noexcept
{
    const int headFilled = static_cast<int>(position & (headSize - 1));

    beginWorkerPartitions(synchronous);
    takeInput(input, offset, count); // before any output is written: input and output may share memory
    runHead(output, offset, headFilled, count);
    addStageOutputs(output, offset, count);
    position += count;

    // The head's partition is complete: its spectrum (computed above) stays in the history.
    if (headFilled + count == headSize)
        audioStages.front()->spectra.advance();

    finishPartitions(synchronous);
}

void PartitionedConvolver::beginWorkerPartitions(bool synchronous) noexcept
{
    // Finish the window that ends here, start the one that begins, and start filling the next job's input
    // when a partition begins.
    for (auto& stagePtr : workerStages)
    {
        auto& stage = *stagePtr;
        const int64_t p = stage.partition();
        const int64_t sinceStageStart = position - stage.shape.offset;
        if (sinceStageStart >= 0 && sinceStageStart % p == 0)
        {
            if (stage.audio.windowValid)
                stage.slotFor(stage.audio.windowSequence).state.store(Slot::free, std::memory_order_release);
            startWindow(stage, sinceStageStart / p, synchronous);
        }
        if (position % p == 0)
        {
            const int64_t sequence = position / p;
            auto& slot = stage.slotFor(sequence);
            const int state = slot.state.load(std::memory_order_acquire);
            stage.audio.fillDropped = !(state == Slot::free || state == Slot::done);
            if (!stage.audio.fillDropped)
            {
                slot.state.store(Slot::filling, std::memory_order_relaxed);
                slot.sequence.store(sequence, std::memory_order_relaxed);
            }
        }
    }
}

void PartitionedConvolver::takeInput(const float* const* input, int offset, int count) noexcept
{
    // Into the history ring and into the worker stages' current slots.
    for (int c = 0; c < numChannels; ++c)
    {
        const float* in = input[c] + offset;
        copyToRing(history[static_cast<size_t>(c)].data(), historyMask, position, in, count);

        for (auto& stagePtr : workerStages)
        {
            auto& stage = *stagePtr;
            if (stage.audio.fillDropped)
                continue;
            const int p = stage.partition();
            std::memcpy(stage.slotChannel(position / p, c) + position % p, in,
                        static_cast<size_t>(count) * sizeof(float));
        }
    }
}

void PartitionedConvolver::addStageOutputs(float* const* output, int offset, int count) noexcept
{
    // The audio-thread stages' output waiting in the accumulator (which the slice then clears), and the
    // current windows of the worker stages' outputs.
    for (int c = 0; c < numChannels; ++c)
    {
        float* out = output[c] + offset;
        float* acc = accumulator[static_cast<size_t>(c)].data();
        const int start = static_cast<int>(position & accumulatorMask);
        const int first = std::min(count, accumulatorMask + 1 - start);
        addInto(out, acc + start, first);
        std::fill(acc + start, acc + start + first, 0.0f);
        addInto(out + first, acc, count - first);
        std::fill(acc, acc + (count - first), 0.0f);

        for (auto& stagePtr : workerStages)
        {
            auto& stage = *stagePtr;
            if (!stage.audio.windowValid)
                continue;
            const auto withinWindow = (position - stage.shape.offset) % stage.partition();
            addInto(out, stage.slotChannel(stage.audio.windowSequence, c) + withinWindow, count);
        }
    }
}

void PartitionedConvolver::finishPartitions(bool synchronous) noexcept
{
    // The stages after the head whose partitions this slice completed run (or post their jobs); the other
    // audio-thread stages do their share of the older segments' sum, in proportion to the samples gone by
    // since their last partition.
    for (size_t i = 1; i < audioStages.size(); ++i)
    {
        auto& stage = *audioStages[i];
        const int64_t p = stage.spectra.partition();
        if (position % p == 0)
        {
            runAudioStage(stage);
            continue;
        }
        const int64_t total = stage.olderUnits();
        sumOlderSegments(stage, static_cast<int>((total * (position - stage.lastPartitionEnd) + p - 1) / p));
    }
    for (auto& stagePtr : workerStages)
    {
        auto& stage = *stagePtr;
        if (position % stage.partition() == 0)
            triggerJob(stage, position / stage.partition() - 1, synchronous);
    }
}

} // namespace kov::selvo
