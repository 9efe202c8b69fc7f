#pragma once

// The convolver's two kinds of stage, each around the spectrum history of its partition size, and the worker
// stages' job slots (private to the convolver's own files).

#include "convolution/PartitionedConvolver.h"
#include "convolution/SpectrumHistory.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kov::selvo
{
// A stage the audio thread runs itself: the head, in every call, or a small stage once per partition.
struct PartitionedConvolver::AudioStage
{
    AudioStage(const PartitionStage& shape, const float* const* ir, int numIrChannels, int irLength,
               int numChannels)
        : spectra(shape, ir, numIrChannels, irLength, numChannels),
          olderSegments(static_cast<size_t>(numChannels) * 2 * static_cast<size_t>(spectra.stride()))
    {
    }

    SpectrumHistory spectra;

    // Per channel, re then im: the older segments' part of the next partition's output. The head sums it at
    // the start of each partition; the stages after it a little in every call between two partitions rather
    // than all at once, in units of one segment over one block of bins.
    AlignedFloats olderSegments; // [channel][re | im][stride]
    int olderUnitsDone = 0;
    int64_t lastPartitionEnd = 0; // the position at which this stage last ran
    static constexpr int olderBinBlock = 256;

    int olderUnits() const noexcept
    {
        return (spectra.segments() - 1) * ((spectra.stride() + olderBinBlock - 1) / olderBinBlock);
    }
    float* olderRe(int channel) noexcept
    {
        return olderSegments.row(static_cast<size_t>(channel), 2 * static_cast<size_t>(spectra.stride()))
            .data();
    }
    float* olderIm(int channel) noexcept { return olderRe(channel) + spectra.stride(); }

    void clear() noexcept
    {
        spectra.clearInput();
        olderSegments.clear();
        olderUnitsDone = 0;
        lastPartitionEnd = 0;
    }
};

// A worker stage's job slot: one partition of input on its way in, and, in the same buffer, that partition's
// output on its way back (the job has taken each channel's input before it writes that channel's output).
// The slot's state hands the buffer between the audio thread and whoever runs the job.
struct PartitionedConvolver::Slot
{
    enum State : int
    {
        free,    // the audio thread may refill it
        filling, // the audio thread writes its input
        posted,  // complete input; the job may start
        running, // a thread is running the job
        done     // output ready
    };

    explicit Slot(size_t floats) : audio(floats) {}

    std::atomic<int> state{free};
    std::atomic<int64_t> sequence{-1};
    AlignedFloats audio; // numChannels x partition: the input, then the output
};

// A stage whose partitions are computed as jobs, by the worker or by whichever thread gets to a job first.
// Its fields are in two sides that never share one: the jobs' (held by whoever holds busy) and the audio
// thread's (filling the slots and collecting their outputs). The slots are handed between the two.
struct PartitionedConvolver::WorkerStage
{
    WorkerStage(int indexInStages, const PartitionStage& shape, const float* const* ir, int numIrChannels,
                int irLength, int numChannels);

    const PartitionStage shape;
    const int index;                          // in workerStages: what the worker's jobs name
    std::vector<std::unique_ptr<Slot>> slots; // a ring, by sequence

    Slot& slotFor(int64_t sequence) noexcept
    {
        return *slots[static_cast<size_t>(sequence % static_cast<int64_t>(slots.size()))];
    }
    float* slotChannel(int64_t sequence, int channel) noexcept
    {
        return slotFor(sequence)
            .audio.row(static_cast<size_t>(channel), static_cast<size_t>(partition()))
            .data();
    }
    int partition() const noexcept { return shape.partition; }
    size_t getMemoryBytes() const noexcept;

    // Stages with enough segments carry: the older segments' part of the next job's output, summed in the
    // same pass over the spectra as this job's, so that every other job reads each segment once for two
    // outputs and the job between needs only the newest segment. These stages' multiply-adds wait on memory
    // more than on arithmetic.
    static constexpr int minSegmentsForCarry = 4;

    std::atomic<bool> busy{false}; // held by whoever runs this stage's jobs

    // The jobs' side: guarded by busy.
    struct Jobs
    {
        Jobs(const PartitionStage& shape, const float* const* ir, int numIrChannels, int irLength,
             int numChannels)
            : spectra(shape, ir, numIrChannels, irLength, numChannels)
        {
        }

        SpectrumHistory spectra;
        AlignedFloats carry;         // [channel][re | im][stride]; empty when the stage has none
        bool carryValid = false;     // carry holds job lastExecuted + 1's older segments' part
        AlignedFloats previousBlock; // [channel][partition]: the block before the job's block
        AlignedFloats time;          // 2 x partition
        AlignedFloats spectrum;      // re and im
        int64_t nextToRun = 0;
        int64_t lastExecuted = -1;
    } jobs;

    // The audio thread's side.
    struct Collecting
    {
        bool fillDropped = true;     // the current partition's input has no slot (the machine is overloaded)
        int64_t windowSequence = -1; // the job whose output the current window adds
        bool windowValid = false;    // that output is ready
    } audio;

    void clear() noexcept;
};
} // namespace kov::selvo
