// The stages the audio thread runs itself: the head in every call, the older segments' sums spread over the
// calls between two partitions, and the small stages once per partition.

#include "convolution/ConvolverStages.h"
#include "convolution/SimdKernels.h"

#include <algorithm>
#include <cstring>

namespace kov::selvo
{
void PartitionedConvolver::runHead(float* const* output, int offset, int headFilled, int count) noexcept
{
    auto& head = *audioStages.front();
    auto& spectra = head.spectra;
    const int p = headSize;
    const int stride = spectra.stride();
    const int64_t partitionStart = position - headFilled;
    float* time = timeScratch.data();
    float* yRe = spectrumScratch.data();
    float* yIm = spectrumScratch.data() + stride;

    for (int c = 0; c < numChannels; ++c)
    {
        const int irChannel = std::min(c, numIrChannels - 1);
        float* olderRe = head.olderRe(c);
        float* olderIm = head.olderIm(c);

        // At the start of a partition, the earlier partitions' part of this partition's output.
        if (headFilled == 0)
        {
            if (!spectra.multiplyAccumulate(c, irChannel, 1, olderRe, olderIm))
            {
                std::fill(olderRe, olderRe + stride, 0.0f);
                std::fill(olderIm, olderIm + stride, 0.0f);
            }
        }

        // [previous partition, current partition so far, zeros]
        const int filled = p + headFilled + count;
        copyFromRing(time, history[static_cast<size_t>(c)].data(), historyMask, partitionStart - p, filled);
        std::fill(time + filled, time + 2 * p, 0.0f);

        float* xRe = spectra.newestRe(c);
        float* xIm = spectra.newestIm(c);
        spectra.fft().forward(time, xRe, xIm);
        std::memcpy(yRe, olderRe, static_cast<size_t>(stride) * sizeof(float));
        std::memcpy(yIm, olderIm, static_cast<size_t>(stride) * sizeof(float));
        multiplyAddSpectra(yRe, yIm, xRe, xIm, spectra.responseRePtr(irChannel, 0),
                           spectra.responseImPtr(irChannel, 0), stride);
        spectra.fft().inverse(yRe, yIm, time);

        std::memcpy(output[c] + offset, time + p + headFilled, static_cast<size_t>(count) * sizeof(float));
    }
}

void PartitionedConvolver::sumOlderSegments(AudioStage& stage, int untilUnit) noexcept
{
    auto& spectra = stage.spectra;
    const int k = spectra.segments();
    if (k < 2)
        return;
    untilUnit = std::min(untilUnit, stage.olderUnits());
    const int stride = spectra.stride();
    for (; stage.olderUnitsDone < untilUnit; ++stage.olderUnitsDone)
    {
        // Unit u: bin block u / (k - 1), segment 1 + u % (k - 1); a block's first segment overwrites.
        const int u = stage.olderUnitsDone;
        const int segment = 1 + u % (k - 1);
        const int b0 = (u / (k - 1)) * AudioStage::olderBinBlock;
        const int nb = std::min(AudioStage::olderBinBlock, stride - b0);
        // Segment s meets the spectrum s partitions before the next one, i.e. s - 1 before the newest.
        const int ring = spectra.ringIndexAgo(segment - 1);
        for (int c = 0; c < numChannels; ++c)
        {
            const int irChannel = std::min(c, numIrChannels - 1);
            float* yRe = stage.olderRe(c) + b0;
            float* yIm = stage.olderIm(c) + b0;
            const float* xr = spectra.inputRePtr(c, ring) + b0;
            const float* xi = spectra.inputImPtr(c, ring) + b0;
            const float* hr = spectra.responseRePtr(irChannel, segment) + b0;
            const float* hi = spectra.responseImPtr(irChannel, segment) + b0;
            if (segment == 1)
                multiplySpectra(yRe, yIm, xr, xi, hr, hi, nb);
            else
                multiplyAddSpectra(yRe, yIm, xr, xi, hr, hi, nb);
        }
    }
}

void PartitionedConvolver::runAudioStage(AudioStage& stage) noexcept
{
    auto& spectra = stage.spectra;
    const int p = spectra.partition();
    const int stride = spectra.stride();
    float* time = timeScratch.data();
    float* yRe = spectrumScratch.data();
    float* yIm = spectrumScratch.data() + stride;

    sumOlderSegments(stage, stage.olderUnits()); // whatever the calls so far left

    spectra.advance();
    const int64_t t = position;
    for (int c = 0; c < numChannels; ++c)
    {
        const int irChannel = std::min(c, numIrChannels - 1);
        copyFromRing(time, history[static_cast<size_t>(c)].data(), historyMask, t - 2 * p, 2 * p);

        float* xRe = spectra.newestRe(c);
        float* xIm = spectra.newestIm(c);
        spectra.fft().forward(time, xRe, xIm);
        if (spectra.segments() > 1)
        {
            std::memcpy(yRe, stage.olderRe(c), static_cast<size_t>(stride) * sizeof(float));
            std::memcpy(yIm, stage.olderIm(c), static_cast<size_t>(stride) * sizeof(float));
            multiplyAddSpectra(yRe, yIm, xRe, xIm, spectra.responseRePtr(irChannel, 0),
                               spectra.responseImPtr(irChannel, 0), stride);
        }
        else
        {
            multiplySpectra(yRe, yIm, xRe, xIm, spectra.responseRePtr(irChannel, 0),
                            spectra.responseImPtr(irChannel, 0), stride);
        }
        spectra.fft().inverse(yRe, yIm, time);

        // The last half is this stage's output for [t - p + offset, t + offset).
        float* acc = accumulator[static_cast<size_t>(c)].data();
        const int dst = static_cast<int>((t - p + spectra.getShape().offset) & accumulatorMask);
        const int firstOut = std::min(p, accumulatorMask + 1 - dst);
        addInto(acc + dst, time + p, firstOut);
        addInto(acc, time + p + firstOut, p - firstOut);
    }
    stage.olderUnitsDone = 0;
    stage.lastPartitionEnd = t;
}

} // namespace kov::selvo
