// The stages the audio thread runs itself: the head in every call, the older segments' sums spread over the
// calls between two partitions, and the small stages once per partition.

#include "dsp/convolution/ConvolverStage.h"

#include <algorithm>
#include <cstring>

namespace kov::selvo
{
void PartitionedConvolver::runHead(float* const* output, int offset, int cellPos, int count) noexcept
{
    auto& head = *stages.front();
    const int p = headSize;
    const int64_t cellStart = position - cellPos;
    float* time = timeScratch.data;
    float* yRe = spectrumScratch.data;
    float* yIm = spectrumScratch.data + head.stride;

    for (int c = 0; c < numChannels; ++c)
    {
        const int irChannel = std::min(c, numIrChannels - 1);
        float* tailRe = headTail[static_cast<size_t>(c)].data;
        float* tailIm = tailRe + head.stride;

        // At the start of a partition, the earlier partitions' part of this partition's output.
        if (cellPos == 0)
        {
            if (!head.multiplyAccumulate(c, irChannel, 1, tailRe, tailIm))
            {
                std::fill(tailRe, tailRe + head.stride, 0.0f);
                std::fill(tailIm, tailIm + head.stride, 0.0f);
            }
        }

        // [previous partition, current partition so far, zeros]
        const int filled = p + cellPos + count;
        copyFromRing(time, history[static_cast<size_t>(c)].data, historyMask, cellStart - p, filled);
        std::fill(time + filled, time + 2 * p, 0.0f);

        float* xRe = head.fdlRePtr(c, head.fdlCurrent);
        float* xIm = head.fdlImPtr(c, head.fdlCurrent);
        head.fft->forward(time, xRe, xIm);
        std::memcpy(yRe, tailRe, static_cast<size_t>(head.stride) * sizeof(float));
        std::memcpy(yIm, tailIm, static_cast<size_t>(head.stride) * sizeof(float));
        multiplyAddSpectra(yRe, yIm, xRe, xIm, head.irRePtr(irChannel, 0), head.irImPtr(irChannel, 0),
                           head.stride);
        head.fft->inverse(yRe, yIm, time);

        std::memcpy(output[c] + offset, time + p + cellPos, static_cast<size_t>(count) * sizeof(float));
    }
}

void PartitionedConvolver::sumTail(Stage& stage, int untilUnit) noexcept
{
    const int k = stage.shape.segments;
    if (k < 2)
        return;
    untilUnit = std::min(untilUnit, stage.tailUnits());
    const int stride = stage.stride;
    for (; stage.tailUnitsDone < untilUnit; ++stage.tailUnitsDone)
    {
        // Unit u: bin block u / (k - 1), segment 1 + u % (k - 1); a block's first segment overwrites.
        const int u = stage.tailUnitsDone;
        const int segment = 1 + u % (k - 1);
        const int b0 = (u / (k - 1)) * Stage::tailBinBlock;
        const int nb = std::min(Stage::tailBinBlock, stride - b0);
        // Segment s meets the spectrum s partitions before the next one, i.e. s - 1 before the newest.
        int ring = stage.fdlCurrent - (segment - 1);
        if (ring < 0)
            ring += k;
        for (int c = 0; c < numChannels; ++c)
        {
            const int irChannel = std::min(c, numIrChannels - 1);
            float* tRe = stage.tail.data + static_cast<size_t>(c) * 2 * static_cast<size_t>(stride) + b0;
            float* tIm = tRe + stride;
            const float* xr = stage.fdlRePtr(c, ring) + b0;
            const float* xi = stage.fdlImPtr(c, ring) + b0;
            const float* hr = stage.irRePtr(irChannel, segment) + b0;
            const float* hi = stage.irImPtr(irChannel, segment) + b0;
            if (segment == 1)
                multiplySpectra(tRe, tIm, xr, xi, hr, hi, nb);
            else
                multiplyAddSpectra(tRe, tIm, xr, xi, hr, hi, nb);
        }
    }
}

void PartitionedConvolver::runAudioStage(Stage& stage) noexcept
{
    const int p = stage.shape.partition;
    const int stride = stage.stride;
    float* time = timeScratch.data;
    float* yRe = spectrumScratch.data;
    float* yIm = spectrumScratch.data + stride;

    sumTail(stage, stage.tailUnits()); // whatever the calls so far left

    stage.fdlCurrent = stage.fdlCurrent + 1 == stage.shape.segments ? 0 : stage.fdlCurrent + 1;
    const int64_t t = position;
    for (int c = 0; c < numChannels; ++c)
    {
        const int irChannel = std::min(c, numIrChannels - 1);
        copyFromRing(time, history[static_cast<size_t>(c)].data, historyMask, t - 2 * p, 2 * p);

        float* xRe = stage.fdlRePtr(c, stage.fdlCurrent);
        float* xIm = stage.fdlImPtr(c, stage.fdlCurrent);
        stage.fft->forward(time, xRe, xIm);
        if (stage.shape.segments > 1)
        {
            const float* tRe = stage.tail.data + static_cast<size_t>(c) * 2 * static_cast<size_t>(stride);
            std::memcpy(yRe, tRe, static_cast<size_t>(stride) * sizeof(float));
            std::memcpy(yIm, tRe + stride, static_cast<size_t>(stride) * sizeof(float));
            multiplyAddSpectra(yRe, yIm, xRe, xIm, stage.irRePtr(irChannel, 0), stage.irImPtr(irChannel, 0),
                               stride);
        }
        else
        {
            multiplySpectra(yRe, yIm, xRe, xIm, stage.irRePtr(irChannel, 0), stage.irImPtr(irChannel, 0),
                            stride);
        }
        stage.fft->inverse(yRe, yIm, time);

        // The last half is this stage's output for [t - p + offset, t + offset).
        float* acc = accumulator[static_cast<size_t>(c)].data;
        const int dst = static_cast<int>((t - p + stage.shape.offset) & accumulatorMask);
        const int firstOut = std::min(p, accumulatorMask + 1 - dst);
        addInto(acc + dst, time + p, firstOut);
        addInto(acc, time + p + firstOut, p - firstOut);
    }
    stage.tailUnitsDone = 0;
    stage.lastGrid = t;
}

} // namespace kov::selvo
