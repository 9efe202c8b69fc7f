/*
 * Convolves in the frequency domain by pairing stored input spectra with fixed response spectra.
 * The constructor transforms the response once; multiplyAccumulate() then multiplies each input
 * spectrum by the response segment matching its age and sums the products. A caller steps the ring
 * with advance(), fills or clears the newest slot, and only then sums, because until it is
 * overwritten that slot still holds the oldest spectrum.
 */
#include "convolution/SpectrumHistory.h"

#include "convolution/SimdKernels.h"

#include <algorithm>
#include <cstring>

namespace kov::selvo
{
SpectrumHistory::SpectrumHistory(const PartitionStage& stageShape, const float* const* ir, int numIrChannels,
                                 int irLength, int numChannels)
    : shape(stageShape), spectrumStride(roundUp(stageShape.partition + 1, alignFloats)),
      plan(&FftPlan::forSize(2 * stageShape.partition))
{
    const size_t perChannel = static_cast<size_t>(shape.segments) * static_cast<size_t>(spectrumStride);
    responseRe = AlignedFloats(static_cast<size_t>(numIrChannels) * perChannel);
    responseIm = AlignedFloats(static_cast<size_t>(numIrChannels) * perChannel);
    inputRe = AlignedFloats(static_cast<size_t>(numChannels) * perChannel);
    inputIm = AlignedFloats(static_cast<size_t>(numChannels) * perChannel);

    // Samples fill at most the first half; the zeros after them keep at least half of each inverse
    // transform free of wrap-around.
    AlignedFloats time(static_cast<size_t>(2 * shape.partition));
    const float scale = 1.0f / static_cast<float>(2 * shape.partition);
    for (int c = 0; c < numIrChannels; ++c)
    {
        for (int s = 0; s < shape.segments; ++s)
        {
            time.clear();
            const int start = shape.offset + s * shape.partition;
            // With offset 128, partition 64 and irLength 300, segments 0 to 2 take 64, 64 and 44
            // samples; a segment starting at 320 would take none.
            const int count = std::clamp(irLength - start, 0, shape.partition);
            if (count > 0)
                std::memcpy(time.data(), ir[c] + start, static_cast<size_t>(count) * sizeof(float));
            float* re = responseRe.data() + offsetOf(c, s);
            float* im = responseIm.data() + offsetOf(c, s);
            plan->forward(time.data(), re, im);
            for (int b = 0; b < bins(); ++b)
            {
                re[b] *= scale;
                im[b] *= scale;
            }
        }
    }
}

void SpectrumHistory::clearInput() noexcept
{
    inputRe.clear();
    inputIm.clear();
    newest = 0;
}

void SpectrumHistory::clearNewest(int numChannels) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        // The padding past bins() is cleared too, since multiplyAccumulate() reads whole strides.
        std::fill(newestRe(c), newestRe(c) + spectrumStride, 0.0f);
        std::fill(newestIm(c), newestIm(c) + spectrumStride, 0.0f);
    }
}

bool SpectrumHistory::multiplyAccumulate(int channel, int irChannel, int from, float* yRe, float* yIm,
                                         float* cRe, float* cIm) noexcept
{
    const int k = shape.segments;
    // y and c stay untouched here, so they hold no sum after false.
    if (from >= k)
        return false;
    // Bins in blocks, segments inside, so the sums stay in the first-level cache.
    constexpr int binBlock = 512;
    // Runs to the stride, so y and c need stride() floats each, not bins(). Partition 1024 gives
    // stride 1040, in blocks of 512, 512 and 16.
    for (int b0 = 0; b0 < spectrumStride; b0 += binBlock)
    {
        const int nb = std::min(binBlock, spectrumStride - b0);
        for (int s = from; s < k; ++s)
        {
            const int ring = ringIndexAgo(s);
            const float* xr = inputRePtr(channel, ring) + b0;
            const float* xi = inputImPtr(channel, ring) + b0;
            const float* hr = responseRePtr(irChannel, s) + b0;
            const float* hi = responseImPtr(irChannel, s) + b0;
            // The first product overwrites, so y and c need no clearing beforehand.
            if (s == from)
                multiplySpectra(yRe + b0, yIm + b0, xr, xi, hr, hi, nb);
            else
                multiplyAddSpectra(yRe + b0, yIm + b0, xr, xi, hr, hi, nb);
            // With K = 3 and from = 0, y = X0 H0 + X1 H1 + X2 H2 and c = X0 H1 + X1 H2. With K =
            // 1, c is never written although the method returns true.
            if (cRe != nullptr && s + 1 < k)
            {
                const float* nr = responseRePtr(irChannel, s + 1) + b0;
                const float* ni = responseImPtr(irChannel, s + 1) + b0;
                if (s == from)
                    multiplySpectra(cRe + b0, cIm + b0, xr, xi, nr, ni, nb);
                else
                    multiplyAddSpectra(cRe + b0, cIm + b0, xr, xi, nr, ni, nb);
            }
        }
    }
    return true;
}
} // namespace kov::selvo
