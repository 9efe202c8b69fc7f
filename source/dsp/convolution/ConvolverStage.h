#pragma once

// The convolver's stages and the worker stages' job slots (private to the convolver's own files).

#include "dsp/convolution/FftPlan.h"
#include "dsp/convolution/PartitionedConvolver.h"
#include "dsp/convolution/SimdKernels.h"

#include <algorithm>

namespace kov::selvo
{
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

    std::atomic<int> state{free};
    std::atomic<int64_t> sequence{-1};
    AlignedFloats audio; // numChannels x partition: the input, then the output
};

struct PartitionedConvolver::Stage
{
    PartitionStage shape;
    int index = 0;  // in stages
    int bins = 0;   // partition + 1
    int stride = 0; // bins rounded up for alignment
    const FftPlan* fft = nullptr;

    AlignedFloats irRe, irIm;   // [irChannel][segment][stride], already scaled by 1 / (2 x partition)
    AlignedFloats fdlRe, fdlIm; // [channel][segment][stride], a ring of the latest input spectra
    int fdlCurrent = 0;         // ring index of the newest spectrum

    // Audio-thread stages after the head: the older segments' part of the next partition's output, summed
    // a little in every call between two partitions rather than all at once (units of one segment over one
    // block of bins).
    AlignedFloats tail; // [channel][re | im][stride]
    int tailUnitsDone = 0;
    int64_t lastGrid = 0;
    static constexpr int tailBinBlock = 256;
    int tailUnits() const noexcept
    {
        return (shape.segments - 1) * ((stride + tailBinBlock - 1) / tailBinBlock);
    }

    // Worker stages only.
    std::vector<std::unique_ptr<Slot>> slots;
    // Stages with enough segments: the older segments' part of the next job's output, summed in the same
    // pass over the spectra as this job's, so that every other job reads each segment once for two outputs
    // and the job between needs only the newest segment. These stages' multiply-adds wait on memory more than
    // on arithmetic.
    AlignedFloats carry;     // [channel][re | im][stride]; empty when the stage has none
    bool carryValid = false; // guarded by busy: carry holds job lastExecuted + 1's older segments' part
    static constexpr int minSegmentsForCarry = 4;
    AlignedFloats previousBlock;   // [channel][partition]: the block before the job's block
    AlignedFloats jobTime;         // 2 x partition
    AlignedFloats jobSpectrum;     // re and im
    std::atomic<bool> busy{false}; // held by whoever runs this stage's jobs
    int64_t nextToRun = 0;         // guarded by busy
    int64_t lastExecuted = -1;     // guarded by busy

    // Worker stages, audio thread only.
    bool fillDropped = true;
    int64_t windowSequence = -1;
    bool windowValid = false;

    float* fdlRePtr(int channel, int segment) noexcept
    {
        return fdlRe.data + (static_cast<size_t>(channel) * static_cast<size_t>(shape.segments) +
                             static_cast<size_t>(segment)) *
                                static_cast<size_t>(stride);
    }
    float* fdlImPtr(int channel, int segment) noexcept
    {
        return fdlIm.data + (static_cast<size_t>(channel) * static_cast<size_t>(shape.segments) +
                             static_cast<size_t>(segment)) *
                                static_cast<size_t>(stride);
    }
    const float* irRePtr(int irChannel, int segment) const noexcept
    {
        return irRe.data + (static_cast<size_t>(irChannel) * static_cast<size_t>(shape.segments) +
                            static_cast<size_t>(segment)) *
                               static_cast<size_t>(stride);
    }
    const float* irImPtr(int irChannel, int segment) const noexcept
    {
        return irIm.data + (static_cast<size_t>(irChannel) * static_cast<size_t>(shape.segments) +
                            static_cast<size_t>(segment)) *
                               static_cast<size_t>(stride);
    }
    Slot& slotFor(int64_t sequence) noexcept
    {
        return *slots[static_cast<size_t>(sequence % static_cast<int64_t>(slots.size()))];
    }

    // y = sum over segments from..K-1 of X[newest - s] * H[s], on [channel]; returns false when nothing was
    // summed (from >= K). With c (and from 0), also c = the next partition's sum over segments 1..K-1, in the
    // same pass: each of the newest K - 1 spectra against the following segment's response.
    bool multiplyAccumulate(int channel, int irChannel, int from, float* yRe, float* yIm,
                            float* cRe = nullptr, float* cIm = nullptr) noexcept
    {
        const int k = shape.segments;
        if (from >= k)
            return false;
        // Bins in blocks, segments inside, so the sums stay in the first-level cache.
        constexpr int binBlock = 512;
        for (int b0 = 0; b0 < stride; b0 += binBlock)
        {
            const int nb = std::min(binBlock, stride - b0);
            for (int s = from; s < k; ++s)
            {
                int ring = fdlCurrent - s;
                if (ring < 0)
                    ring += k;
                const float* xr = fdlRePtr(channel, ring) + b0;
                const float* xi = fdlImPtr(channel, ring) + b0;
                const float* hr = irRePtr(irChannel, s) + b0;
                const float* hi = irImPtr(irChannel, s) + b0;
                if (s == from)
                    multiplySpectra(yRe + b0, yIm + b0, xr, xi, hr, hi, nb);
                else
                    multiplyAddSpectra(yRe + b0, yIm + b0, xr, xi, hr, hi, nb);
                if (cRe != nullptr && s + 1 < k)
                {
                    const float* nr = irRePtr(irChannel, s + 1) + b0;
                    const float* ni = irImPtr(irChannel, s + 1) + b0;
                    if (s == from)
                        multiplySpectra(cRe + b0, cIm + b0, xr, xi, nr, ni, nb);
                    else
                        multiplyAddSpectra(cRe + b0, cIm + b0, xr, xi, nr, ni, nb);
                }
            }
        }
        return true;
    }
};
} // namespace kov::selvo
