#include "convolution/SimdKernels.h"

#include <algorithm>
#include <cstring>

// The multiply-adds are most of the work: where the CPU has AVX2, an AVX2 build of them runs. The two builds
// do the same operations in the same order (no fused multiply-adds), so their results are identical.
// - Linux (ELF): target_clones, which the loader resolves through an ifunc. Not under the sanitizers: their
//   instrumented resolvers would run before the runtime is up.
// - Windows (PE has no ifunc): both builds compiled here and one picked on first use.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__) &&      \
    !defined(__SANITIZE_THREAD__)
#define SELVO_MULTIVERSION __attribute__((target_clones("avx2", "default")))
#else
#define SELVO_MULTIVERSION
#endif

#if defined(__GNUC__) && defined(__x86_64__) && defined(_WIN32)
#define SELVO_RUNTIME_DISPATCH 1
#else
#define SELVO_RUNTIME_DISPATCH 0
#endif

namespace kov::selvo
{
namespace
{
// The loops, inlined into each build.
[[gnu::always_inline]] inline void multiplyLoop(float* __restrict yr, float* __restrict yi,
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

[[gnu::always_inline]] inline void multiplyAddLoop(float* __restrict yr, float* __restrict yi,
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

[[gnu::always_inline]] inline void addLoop(float* __restrict dst, const float* __restrict src, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        dst[i] += src[i];
}

#if SELVO_RUNTIME_DISPATCH
#define SELVO_AVX2 __attribute__((target("avx2")))

SELVO_AVX2 void multiplyAvx2(float* __restrict yr, float* __restrict yi, const float* __restrict xr,
                             const float* __restrict xi, const float* __restrict hr,
                             const float* __restrict hi, int n) noexcept
{
    multiplyLoop(yr, yi, xr, xi, hr, hi, n);
}

SELVO_AVX2 void multiplyAddAvx2(float* __restrict yr, float* __restrict yi, const float* __restrict xr,
                                const float* __restrict xi, const float* __restrict hr,
                                const float* __restrict hi, int n) noexcept
{
    multiplyAddLoop(yr, yi, xr, xi, hr, hi, n);
}

SELVO_AVX2 void addAvx2(float* __restrict dst, const float* __restrict src, int n) noexcept
{
    addLoop(dst, src, n);
}

bool cpuHasAvx2() noexcept
{
    static const bool avx2 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}
#endif
} // namespace

// y = x * h (complex, split re/im), over n bins.
SELVO_MULTIVERSION void multiplySpectra(float* __restrict yr, float* __restrict yi,
                                        const float* __restrict xr, const float* __restrict xi,
                                        const float* __restrict hr, const float* __restrict hi,
                                        int n) noexcept
{
#if SELVO_RUNTIME_DISPATCH
    if (cpuHasAvx2())
        return multiplyAvx2(yr, yi, xr, xi, hr, hi, n);
#endif
    multiplyLoop(yr, yi, xr, xi, hr, hi, n);
}

// y += x * h
SELVO_MULTIVERSION void multiplyAddSpectra(float* __restrict yr, float* __restrict yi,
                                           const float* __restrict xr, const float* __restrict xi,
                                           const float* __restrict hr, const float* __restrict hi,
                                           int n) noexcept
{
#if SELVO_RUNTIME_DISPATCH
    if (cpuHasAvx2())
        return multiplyAddAvx2(yr, yi, xr, xi, hr, hi, n);
#endif
    multiplyAddLoop(yr, yi, xr, xi, hr, hi, n);
}

// dst[0..count) = ring[(start + i) & mask]
void copyFromRing(float* dst, const float* ring, int mask, int64_t start, int count) noexcept
{
    const int from = static_cast<int>(start & mask);
    const int first = std::min(count, mask + 1 - from);
    std::memcpy(dst, ring + from, static_cast<size_t>(first) * sizeof(float));
    std::memcpy(dst + first, ring, static_cast<size_t>(count - first) * sizeof(float));
}

void copyToRing(float* ring, int mask, int64_t start, const float* src, int count) noexcept
{
    const int to = static_cast<int>(start & mask);
    const int first = std::min(count, mask + 1 - to);
    std::memcpy(ring + to, src, static_cast<size_t>(first) * sizeof(float));
    std::memcpy(ring, src + first, static_cast<size_t>(count - first) * sizeof(float));
}

SELVO_MULTIVERSION void addInto(float* __restrict dst, const float* __restrict src, int n) noexcept
{
#if SELVO_RUNTIME_DISPATCH
    if (cpuHasAvx2())
        return addAvx2(dst, src, n);
#endif
    addLoop(dst, src, n);
}
} // namespace kov::selvo
