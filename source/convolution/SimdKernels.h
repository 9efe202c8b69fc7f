#pragma once

// The inner loops of the convolver, over split complex spectra (re[], im[]) and sample arrays. The
// multiply-adds are most of the work; where the compiler and CPU allow, the loader picks an AVX2 build.

#include <cstdint>

namespace kov::selvo
{
// y = x * h (complex, split re/im), over n bins.
void multiplySpectra(float* __restrict yr, float* __restrict yi, const float* __restrict xr,
                     const float* __restrict xi, const float* __restrict hr, const float* __restrict hi,
                     int n) noexcept;

// y += x * h
void multiplyAddSpectra(float* __restrict yr, float* __restrict yi, const float* __restrict xr,
                        const float* __restrict xi, const float* __restrict hr, const float* __restrict hi,
                        int n) noexcept;

// dst[i] += src[i]
void addInto(float* __restrict dst, const float* __restrict src, int n) noexcept;

// dst[0..count) = ring[(start + i) & mask], for a ring of mask + 1 samples.
void copyFromRing(float* dst, const float* ring, int mask, int64_t start, int count) noexcept;

// ring[(start + i) & mask] = src[i] for i in [0, count), count at most mask + 1.
void copyToRing(float* ring, int mask, int64_t start, const float* src, int count) noexcept;
} // namespace kov::selvo
