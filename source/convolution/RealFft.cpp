#include "convolution/RealFft.h"

#include <cmath>
#include <stdexcept>

// The vector code uses GCC's and Clang's vector operators and target attributes.
#if defined(__GNUC__) && defined(__x86_64__)
#define SELVO_FFT_X86 1
#include <immintrin.h>
#else
#define SELVO_FFT_X86 0
#endif

// How it works. A real transform of size 2m is a complex transform of the m points z[n] = x[2n] + i x[2n+1],
// followed by a pass that separates the even and odd samples' spectra and combines them (realForward).
// The complex transform runs in place on the split arrays: a first pass reads the input in bit-reversed
// order while it computes transforms of 4 or 8 points, then radix-4 passes combine them into longer ones.
// The inverse runs the adjoint of every step in reverse order, so the last pass writes the time samples
// back from bit-reversed order. The radix-4 and real passes are compiled once per instruction set; the
// first and last passes use SSE (4 transforms at a time) on x86.

namespace kov::selvo
{
namespace
{
constexpr float sqrtHalf = 0.707106781186547524f;

// cos and sin of 2 pi k / n, exact at multiples of a quarter turn and symmetric about the eighths, so the
// tables hold the same values wherever the circle repeats them.
void unitRoot(long k, long n, double& c, double& s)
{
    k %= n;
    const long quadrant = 4 * k / n;
    const long rest = 4 * k - quadrant * n; // the angle past the quadrant, in units of (pi / 2) / n
    const double quarter = 1.5707963267948966192;
    double qc, qs;
    if (2 * rest <= n)
    {
        qc = std::cos(quarter * static_cast<double>(rest) / static_cast<double>(n));
        qs = std::sin(quarter * static_cast<double>(rest) / static_cast<double>(n));
    }
    else
    {
        qc = std::sin(quarter * static_cast<double>(n - rest) / static_cast<double>(n));
        qs = std::cos(quarter * static_cast<double>(n - rest) / static_cast<double>(n));
    }
    switch (quadrant)
    {
        case 0:
            c = qc, s = qs;
            break;
        case 1:
            c = -qs, s = qc;
            break;
        case 2:
            c = -qc, s = -qs;
            break;
        default:
            c = qs, s = -qc;
            break;
    }
}

uint32_t reverseBits(uint32_t value, int bits)
{
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b, value >>= 1)
        r = (r << 1) | (value & 1u);
    return r;
}

int log2Of(int powerOfTwo)
{
    int bits = 0;
    while ((1 << bits) < powerOfTwo)
        ++bits;
    return bits;
}

//==============================================================================
// Small transforms on P values at a time (V: float, or a vector of independent transforms).

template <typename V> inline void dft4(V* r, V* i) // in place, forward
{
    const V t0r = r[0] + r[2], t0i = i[0] + i[2], t1r = r[0] - r[2], t1i = i[0] - i[2];
    const V t2r = r[1] + r[3], t2i = i[1] + i[3], t3r = r[1] - r[3], t3i = i[1] - i[3];
    r[0] = t0r + t2r, i[0] = t0i + t2i;
    r[2] = t0r - t2r, i[2] = t0i - t2i;
    r[1] = t1r + t3i, i[1] = t1i - t3r; // t1 - i t3
    r[3] = t1r - t3i, i[3] = t1i + t3r; // t1 + i t3
}

template <typename V> inline void idft4(V* r, V* i) // in place, inverse (unscaled)
{
    const V t0r = r[0] + r[2], t0i = i[0] + i[2], t1r = r[0] - r[2], t1i = i[0] - i[2];
    const V t2r = r[1] + r[3], t2i = i[1] + i[3], t3r = r[1] - r[3], t3i = i[1] - i[3];
    r[0] = t0r + t2r, i[0] = t0i + t2i;
    r[2] = t0r - t2r, i[2] = t0i - t2i;
    r[1] = t1r - t3i, i[1] = t1i + t3r; // t1 + i t3
    r[3] = t1r + t3i, i[3] = t1i - t3r; // t1 - i t3
}

template <typename V> inline void dft8(V* r, V* i, V c) // in place, forward; c = sqrt(1/2)
{
    V er[4] = {r[0], r[2], r[4], r[6]}, ei[4] = {i[0], i[2], i[4], i[6]};
    V orr[4] = {r[1], r[3], r[5], r[7]}, oi[4] = {i[1], i[3], i[5], i[7]};
    dft4(er, ei);
    dft4(orr, oi);
    // o[k] *= e^(-i pi k / 4)
    V tr[4] = {orr[0], c * (orr[1] + oi[1]), oi[2], c * (oi[3] - orr[3])};
    V ti[4] = {oi[0], c * (oi[1] - orr[1]), V{} - orr[2], V{} - c * (orr[3] + oi[3])};
    for (int k = 0; k < 4; ++k)
    {
        r[k] = er[k] + tr[k], i[k] = ei[k] + ti[k];
        r[k + 4] = er[k] - tr[k], i[k + 4] = ei[k] - ti[k];
    }
}

template <typename V> inline void idft8(V* r, V* i, V c) // in place, inverse (unscaled)
{
    V er[4] = {r[0], r[2], r[4], r[6]}, ei[4] = {i[0], i[2], i[4], i[6]};
    V orr[4] = {r[1], r[3], r[5], r[7]}, oi[4] = {i[1], i[3], i[5], i[7]};
    idft4(er, ei);
    idft4(orr, oi);
    // o[k] *= e^(+i pi k / 4)
    V tr[4] = {orr[0], c * (orr[1] - oi[1]), V{} - oi[2], V{} - c * (orr[3] + oi[3])};
    V ti[4] = {oi[0], c * (orr[1] + oi[1]), orr[2], c * (orr[3] - oi[3])};
    for (int k = 0; k < 4; ++k)
    {
        r[k] = er[k] + tr[k], i[k] = ei[k] + ti[k];
        r[k + 4] = er[k] - tr[k], i[k + 4] = ei[k] - ti[k];
    }
}

template <int P, typename V> inline void smallForward(V* r, V* i)
{
    if constexpr (P == 4)
        dft4(r, i);
    else
        dft8(r, i, V{} + sqrtHalf);
}

template <int P, typename V> inline void smallInverse(V* r, V* i)
{
    if constexpr (P == 4)
        idft4(r, i);
    else
        idft8(r, i, V{} + sqrtHalf);
}

//==============================================================================
// The first pass: the P-point transforms of z[r + s m/P] (s = 0 .. P-1) for every r < m/P, each written to
// P rev(r) + k. For r = 4c + u that is P rev'(c) + rev2(u) m/4, where rev' reverses two bits fewer.
// reversed[c] is rev'(c), and reversing twice gives the number back, so reversed[t] is also the c whose
// transforms land at P t. The vector passes walk t in order: the writes of the first pass (and the reads of
// the last) go through re and im in order, and the side that jumps about is the time samples. At the
// largest sizes that costs about a fifth less than the other way round.

template <int P>
void firstPassScalar(const float* time, float* re, float* im, int m, const uint32_t* reversed) noexcept
{
    const int stride = m / P;
    const int quarter = m / 4;
    const int offsets[4] = {0, 2 * quarter, quarter, 3 * quarter};
    for (int r = 0; r < stride; ++r)
    {
        float zr[P], zi[P];
        for (int s = 0; s < P; ++s)
        {
            zr[s] = time[2 * (r + s * stride)];
            zi[s] = time[2 * (r + s * stride) + 1];
        }
        smallForward<P>(zr, zi);
        const uint32_t to = P * reversed[r / 4] + static_cast<uint32_t>(offsets[r % 4]);
        for (int k = 0; k < P; ++k)
            re[to + k] = zr[k], im[to + k] = zi[k];
    }
}

template <int P>
void lastPassScalar(float* re, float* im, float* time, int m, const uint32_t* reversed) noexcept
{
    const int stride = m / P;
    const int quarter = m / 4;
    const int offsets[4] = {0, 2 * quarter, quarter, 3 * quarter};
    for (int r = 0; r < stride; ++r)
    {
        const uint32_t from = P * reversed[r / 4] + static_cast<uint32_t>(offsets[r % 4]);
        float zr[P], zi[P];
        for (int k = 0; k < P; ++k)
            zr[k] = re[from + k], zi[k] = im[from + k];
        smallInverse<P>(zr, zi);
        for (int s = 0; s < P; ++s)
        {
            time[2 * (r + s * stride)] = zr[s];
            time[2 * (r + s * stride) + 1] = zi[s];
        }
    }
}

#if SELVO_FFT_X86
// Four transforms at a time: lane u of every vector belongs to r = 4c + u.
template <int P>
void firstPassSse(const float* time, float* re, float* im, int m, const uint32_t* reversed) noexcept
{
    const int stride = m / P;
    const int quarter = m / 4;
    for (int t = 0; t < stride / 4; ++t)
    {
        const auto c = static_cast<int>(reversed[t]);
        __m128 zr[P], zi[P];
        for (int s = 0; s < P; ++s)
        {
            const float* p = time + 2 * (4 * c + s * stride);
            const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
            zr[s] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            zi[s] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        }
        smallForward<P>(zr, zi);
        float* const to[4] = {re + P * t, re + P * t + 2 * quarter, re + P * t + quarter,
                              re + P * t + 3 * quarter};
        const std::ptrdiff_t imaginary = im - re;
        for (int k = 0; k < P; k += 4)
        {
            _MM_TRANSPOSE4_PS(zr[k], zr[k + 1], zr[k + 2], zr[k + 3]);
            _MM_TRANSPOSE4_PS(zi[k], zi[k + 1], zi[k + 2], zi[k + 3]);
            for (int u = 0; u < 4; ++u)
            {
                _mm_storeu_ps(to[u] + k, zr[k + u]);
                _mm_storeu_ps(to[u] + imaginary + k, zi[k + u]);
            }
        }
    }
}

template <int P> void lastPassSse(float* re, float* im, float* time, int m, const uint32_t* reversed) noexcept
{
    const int stride = m / P;
    const int quarter = m / 4;
    for (int c = 0; c < stride / 4; ++c)
    {
        const auto t = static_cast<int>(reversed[c]);
        const float* const from[4] = {re + P * t, re + P * t + 2 * quarter, re + P * t + quarter,
                                      re + P * t + 3 * quarter};
        const std::ptrdiff_t imaginary = im - re;
        __m128 zr[P], zi[P];
        for (int k = 0; k < P; k += 4)
        {
            for (int u = 0; u < 4; ++u)
            {
                zr[k + u] = _mm_loadu_ps(from[u] + k);
                zi[k + u] = _mm_loadu_ps(from[u] + imaginary + k);
            }
            _MM_TRANSPOSE4_PS(zr[k], zr[k + 1], zr[k + 2], zr[k + 3]);
            _MM_TRANSPOSE4_PS(zi[k], zi[k + 1], zi[k + 2], zi[k + 3]);
        }
        smallInverse<P>(zr, zi);
        for (int s = 0; s < P; ++s)
        {
            float* p = time + 2 * (4 * c + s * stride);
            _mm_storeu_ps(p, _mm_unpacklo_ps(zr[s], zi[s]));
            _mm_storeu_ps(p + 4, _mm_unpackhi_ps(zr[s], zi[s]));
        }
    }
}
#endif

//==============================================================================
// The passes compiled once per instruction set.

namespace scalar
{
using V = float;
constexpr int lanes = 1;
inline V ld(const float* p)
{
    return *p;
}
inline void st(float* p, V v)
{
    *p = v;
}
inline V splat(float x)
{
    return x;
}
inline V reversed(V v)
{
    return v;
}
#define SELVO_FFT_TARGET
#include "convolution/RealFftKernels.h"
#undef SELVO_FFT_TARGET
} // namespace scalar

#if SELVO_FFT_X86
namespace sse2
{
using V = __m128;
constexpr int lanes = 4;
inline V ld(const float* p)
{
    return _mm_loadu_ps(p);
}
inline void st(float* p, V v)
{
    _mm_storeu_ps(p, v);
}
inline V splat(float x)
{
    return _mm_set1_ps(x);
}
inline V reversed(V v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}
#define SELVO_FFT_TARGET
#include "convolution/RealFftKernels.h"
#undef SELVO_FFT_TARGET
} // namespace sse2

namespace avx
{
#define SELVO_FFT_TARGET __attribute__((target("avx")))
using V = __m256;
constexpr int lanes = 8;
SELVO_FFT_TARGET inline V ld(const float* p)
{
    return _mm256_loadu_ps(p);
}
SELVO_FFT_TARGET inline void st(float* p, V v)
{
    _mm256_storeu_ps(p, v);
}
SELVO_FFT_TARGET inline V splat(float x)
{
    return _mm256_set1_ps(x);
}
SELVO_FFT_TARGET inline V reversed(V v)
{
    const V halves = _mm256_permute2f128_ps(v, v, 1);
    return _mm256_permute_ps(halves, _MM_SHUFFLE(0, 1, 2, 3));
}
#include "convolution/RealFftKernels.h"
#undef SELVO_FFT_TARGET
} // namespace avx
#endif

bool cpuHasAvx() noexcept
{
#if SELVO_FFT_X86
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
#else
    return false;
#endif
}
} // namespace

//==============================================================================
bool RealFft::isSupported(Instructions which) noexcept
{
    switch (which)
    {
        case Instructions::best:
        case Instructions::scalar:
            return true;
        case Instructions::sse2:
            return SELVO_FFT_X86 != 0;
        case Instructions::avx:
            return cpuHasAvx();
    }
    return false;
}

RealFft::RealFft(int sizeToUse, Instructions which) : size(sizeToUse), half(sizeToUse / 2)
{
    if (size < minSize || size > maxSize || (size & (size - 1)) != 0)
        throw std::invalid_argument("RealFft: the size must be a power of two from 2 to 131072");

    if (which == Instructions::best || !isSupported(which))
        which = cpuHasAvx() ? Instructions::avx : (SELVO_FFT_X86 ? Instructions::sse2 : Instructions::scalar);
    instructions = which;

    if (size <= 16)
    {
        directCos.resize(static_cast<size_t>(size));
        directSin.resize(static_cast<size_t>(size));
        for (int j = 0; j < size; ++j)
        {
            double c, s;
            unitRoot(j, size, c, s);
            directCos[static_cast<size_t>(j)] = static_cast<float>(c);
            directSin[static_cast<size_t>(j)] = static_cast<float>(s);
        }
        return;
    }

    firstRadix = log2Of(half) % 2 == 0 ? 4 : 8;
    const int transforms = half / firstRadix;
    const int bits = log2Of(transforms);
    for (int c = 0; c < transforms / 4; ++c)
        reversed.push_back(reverseBits(static_cast<uint32_t>(c), bits - 2));

    for (int h = firstRadix; h < half; h *= 4)
    {
        stages.push_back({h, static_cast<int>(twiddles.size())});
        twiddles.resize(twiddles.size() + static_cast<size_t>(6 * h));
        float* w = twiddles.data() + stages.back().offset;
        for (int j = 0; j < h; ++j)
            for (int power = 1; power <= 3; ++power)
            {
                double c, s;
                unitRoot(static_cast<long>(power) * j, 4 * h, c, s);
                w[(2 * power - 2) * h + j] = static_cast<float>(c);
                w[(2 * power - 1) * h + j] = static_cast<float>(-s);
            }
    }

    for (int k = 0; k <= half / 2; ++k)
    {
        double c, s;
        unitRoot(k, size, c, s);
        halfCos.push_back(static_cast<float>(c));
        halfSin.push_back(static_cast<float>(-s));
    }
}

void RealFft::forward(const float* time, float* re, float* im) const noexcept
{
    if (size <= 16)
    {
        for (int k = 0; k <= half; ++k)
        {
            float sr = 0.0f, si = 0.0f;
            for (int n = 0; n < size; ++n)
            {
                const auto j = static_cast<size_t>((k * n) & (size - 1));
                sr += time[n] * directCos[j];
                si -= time[n] * directSin[j];
            }
            re[k] = sr;
            im[k] = si;
        }
        return;
    }

    const float* w = twiddles.data();
    switch (instructions)
    {
#if SELVO_FFT_X86
        case Instructions::avx:
            firstRadix == 4 ? firstPassSse<4>(time, re, im, half, reversed.data())
                            : firstPassSse<8>(time, re, im, half, reversed.data());
            for (const auto& stage : stages)
                (stage.quarter < avx::lanes ? sse2::stageForward : avx::stageForward)(
                    re, im, half, stage.quarter, w + stage.offset);
            avx::realForward(re, im, half, halfCos.data(), halfSin.data());
            return;
        case Instructions::sse2:
            firstRadix == 4 ? firstPassSse<4>(time, re, im, half, reversed.data())
                            : firstPassSse<8>(time, re, im, half, reversed.data());
            for (const auto& stage : stages)
                sse2::stageForward(re, im, half, stage.quarter, w + stage.offset);
            sse2::realForward(re, im, half, halfCos.data(), halfSin.data());
            return;
#endif
        default:
            firstRadix == 4 ? firstPassScalar<4>(time, re, im, half, reversed.data())
                            : firstPassScalar<8>(time, re, im, half, reversed.data());
            for (const auto& stage : stages)
                scalar::stageForward(re, im, half, stage.quarter, w + stage.offset);
            scalar::realForward(re, im, half, halfCos.data(), halfSin.data());
            return;
    }
}

void RealFft::inverse(float* re, float* im, float* time) const noexcept
{
    if (size <= 16)
    {
        for (int n = 0; n < size; ++n)
        {
            float sum = (n % 2 == 0) ? re[0] + re[half] : re[0] - re[half];
            for (int k = 1; k < half; ++k)
            {
                const auto j = static_cast<size_t>((k * n) & (size - 1));
                sum += 2.0f * (re[k] * directCos[j] - im[k] * directSin[j]);
            }
            time[n] = sum;
        }
        return;
    }

    const float* w = twiddles.data();
    switch (instructions)
    {
#if SELVO_FFT_X86
        case Instructions::avx:
            avx::realInverse(re, im, half, halfCos.data(), halfSin.data());
            for (auto stage = stages.rbegin(); stage != stages.rend(); ++stage)
                (stage->quarter < avx::lanes ? sse2::stageInverse : avx::stageInverse)(
                    re, im, half, stage->quarter, w + stage->offset);
            firstRadix == 4 ? lastPassSse<4>(re, im, time, half, reversed.data())
                            : lastPassSse<8>(re, im, time, half, reversed.data());
            return;
        case Instructions::sse2:
            sse2::realInverse(re, im, half, halfCos.data(), halfSin.data());
            for (auto stage = stages.rbegin(); stage != stages.rend(); ++stage)
                sse2::stageInverse(re, im, half, stage->quarter, w + stage->offset);
            firstRadix == 4 ? lastPassSse<4>(re, im, time, half, reversed.data())
                            : lastPassSse<8>(re, im, time, half, reversed.data());
            return;
#endif
        default:
            scalar::realInverse(re, im, half, halfCos.data(), halfSin.data());
            for (auto stage = stages.rbegin(); stage != stages.rend(); ++stage)
                scalar::stageInverse(re, im, half, stage->quarter, w + stage->offset);
            firstRadix == 4 ? lastPassScalar<4>(re, im, time, half, reversed.data())
                            : lastPassScalar<8>(re, im, time, half, reversed.data());
            return;
    }
}
} // namespace kov::selvo
