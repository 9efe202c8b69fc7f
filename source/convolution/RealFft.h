#pragma once

// A single-precision real FFT for power-of-two sizes, in split (re[], im[]) form.
//
//   forward: re[k] + i im[k] = sum_n time[n] e^(-2 pi i k n / size), for k = 0 .. size / 2
//   inverse: time[n] = sum over all size bins of X[k] e^(+2 pi i k n / size), the missing bins being the
//            conjugates of the given ones; im[0] and im[size / 2] are ignored.
//
// Neither direction scales: inverse(forward(x)) is size * x. These are the conventions of FFTW's split
// real-to-complex and complex-to-real transforms, so one can stand in for the other.
//
// Buffers: time holds size floats, re and im size / 2 + 1 each; none may overlap another. Any alignment
// works (32-byte alignment is fastest with AVX). inverse() overwrites re and im.
//
// The transforms are const and touch nothing but the caller's buffers: one instance may be used by any
// number of threads at once, and forward() and inverse() never allocate or lock. The constructor
// allocates the tables.
//
// Every instruction set computes the same operations in the same order (no fused multiply-adds), so the
// results are identical to the bit whichever one runs.

#include <cstdint>
#include <vector>

namespace kov::selvo
{
class RealFft
{
public:
    enum class Instructions
    {
        best, // the fastest this CPU supports
        scalar,
        sse2,
        avx
    };

    static constexpr int minSize = 2;
    static constexpr int maxSize = 131072;

    // size: a power of two from minSize to maxSize; anything else throws std::invalid_argument. An
    // instruction set the CPU lacks falls back to the best one it has.
    explicit RealFft(int size, Instructions instructions = Instructions::best);

    int getSize() const noexcept { return size; }
    Instructions getInstructions() const noexcept { return instructions; }

    static bool isSupported(Instructions instructions) noexcept;

    void forward(const float* time, float* re, float* im) const noexcept;
    void inverse(float* re, float* im, float* time) const noexcept;

private:
    int size = 0;
    int half = 0; // size / 2: the length of the complex transform inside
    Instructions instructions = Instructions::scalar;
    int firstRadix = 0; // 4 or 8: the first pass, which also puts the input in bit-reversed order

    struct Stage
    {
        int quarter = 0; // the butterfly span h: each butterfly combines four transforms of length h
        int offset = 0;  // into twiddles: w^j, w^2j, w^3j (real then imaginary parts), h values each
    };
    std::vector<Stage> stages;
    std::vector<float> twiddles;

    std::vector<uint32_t> reversed; // the order of the first and last passes: c with its bits reversed
    std::vector<float> halfCos;     // cos(2 pi k / size), k = 0 .. size / 4
    std::vector<float> halfSin;     // -sin(2 pi k / size)

    std::vector<float> directCos; // sizes up to 16: a direct transform, cos / sin(2 pi j / size)
    std::vector<float> directSin;
};
} // namespace kov::selvo
