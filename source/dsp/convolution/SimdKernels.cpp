#include "dsp/convolution/SimdKernels.h"

#include <algorithm>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__) &&      \
    !defined(__SANITIZE_THREAD__)
// The multiply-adds are most of the work: let the loader pick an AVX2 build of them where the CPU has it.
// (Not under the sanitizers: their instrumented resolvers would run before the runtime is up.)
#define SELVO_MULTIVERSION __attribute__((target_clones("avx2", "default")))
#else
#define SELVO_MULTIVERSION
#endif

namespace kov::selvo
{
// y = x * h (complex, split re/im), over n bins.
SELVO_MULTIVERSION void multiplySpectra(float* __restrict yr, float* __restrict yi,
                                        const float* __restrict xr, const float* __restrict xi,
                                        const float* __restrict hr, const float* __restrict hi,
                                        int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        yr[i] = xr[i] * hr[i] - xi[i] * hi[i];
        yi[i] = xr[i] * hi[i] + xi[i] * hr[i];
    }
}

// y += x * h
SELVO_MULTIVERSION void multiplyAddSpectra(float* __restrict yr, float* __restrict yi,
                                           const float* __restrict xr, const float* __restrict xi,
                                           const float* __restrict hr, const float* __restrict hi,
                                           int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        yr[i] += xr[i] * hr[i] - xi[i] * hi[i];
        yi[i] += xr[i] * hi[i] + xi[i] * hr[i];
    }
}

// dst[0..count) = ring[(start + i) & mask]
void copyFromRing(float* dst, const float* ring, int mask, int64_t start, int count) noexcept
{
    const int from = static_cast<int>(start & mask);
    const int first = std::min(count, mask + 1 - from);
    std::memcpy(dst, ring + from, static_cast<size_t>(first) * sizeof(float));
    std::memcpy(dst + first, ring, static_cast<size_t>(count - first) * sizeof(float));
}

SELVO_MULTIVERSION void addInto(float* __restrict dst, const float* __restrict src, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        dst[i] += src[i];
}

} // namespace kov::selvo
