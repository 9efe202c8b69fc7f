/*
 * Checks a real-input FFT in both directions against references computed another way: direct
 * double-precision sums, its own scalar path and, where the build has it, FFTW. Seeded noise goes
 * in, and the worst single bin or sample error is held to a tolerance scaled by the RMS of the
 * reference. Spectra are split into separate real and imaginary arrays of size / 2 + 1 bins. The
 * inverse is unscaled and takes writable input, so a spectrum that is needed again is passed as a
 * copy.
 */
#include "convolution/RealFft.h"

#include <gtest/gtest.h>

#if SELVO_HAVE_FFTW
#include <fftw3.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

using kov::selvo::RealFft;

namespace
{
using Instructions = RealFft::Instructions;

// A set the machine lacks is skipped without a failure, so a run proves only the paths its
// processor can take.
std::vector<Instructions> supportedInstructionSets()
{
    std::vector<Instructions> sets;
    for (auto i : {Instructions::scalar, Instructions::sse2, Instructions::avx})
        if (RealFft::isSupported(i))
            sets.push_back(i);
    return sets;
}

const char* nameOf(Instructions i)
{
    switch (i)
    {
        case Instructions::scalar:
            return "scalar";
        case Instructions::sse2:
            return "sse2";
        case Instructions::avx:
            return "avx";
        default:
            return "best";
    }
}

// The same seed gives the same values on every run, so a failure can be repeated. The values lie
// in [-1, 1).
std::vector<float> noise(int count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(count));
    for (auto& x : v)
        x = uniform(rng);
    return v;
}

// Root of the mean squared magnitude over the bins: (3, 4) and (0, 0) give sqrt(25 / 2), about
// 3.54. Both arrays must be equally long and not empty. A time signal is measured by passing zeros
// as im.
double rms(const std::vector<double>& re, const std::vector<double>& im)
{
    double sum = 0.0;
    for (size_t k = 0; k < re.size(); ++k)
        sum += re[k] * re[k] + im[k] * im[k];
    return std::sqrt(sum / static_cast<double>(re.size()));
}

// The error a correct single-precision transform stays within, relative to the signal's RMS: rounding grows
// about as the square root of the number of passes. A wrong twiddle or a lost bin is off by orders more.
double toleranceFor(int size)
{
    // Size 2 gives 1e-6, size 4096 gives 1e-6 * sqrt(12), about 3.5e-6.
    return 1e-6 * std::sqrt(std::log2(static_cast<double>(size)));
}

// exp(-2 pi i j / n) for j = 0 .. n-1, in double precision.
struct Roots
{
    // The tables hold the cosine and sine of the positive angle; the minus sign of the forward
    // exponent is applied where they are used.
    explicit Roots(int n) : c(static_cast<size_t>(n)), s(static_cast<size_t>(n))
    {
        for (int j = 0; j < n; ++j)
        {
            const double a = 2.0 * 3.14159265358979323846 * j / n;
            c[static_cast<size_t>(j)] = std::cos(a);
            s[static_cast<size_t>(j)] = std::sin(a);
        }
    }
    std::vector<double> c, s;
};

// The DFT by its definition, about n * n / 2 terms. Bins 0 to n/2 are enough, since for real input
// the others are their conjugates.
void directForward(const std::vector<float>& x, std::vector<double>& re, std::vector<double>& im)
{
    const int n = static_cast<int>(x.size());
    const Roots roots(n);
    re.assign(static_cast<size_t>(n / 2 + 1), 0.0);
    im.assign(static_cast<size_t>(n / 2 + 1), 0.0);
    for (int k = 0; k <= n / 2; ++k)
        for (int t = 0; t < n; ++t)
        {
            // The roots repeat every n steps, so the product is reduced to a table index: with n =
            // 8, k = 3 and t = 7, 21 becomes 5.
            const auto j = static_cast<size_t>((static_cast<long>(k) * t) % n);
            re[static_cast<size_t>(k)] += x[static_cast<size_t>(t)] * roots.c[j];
            im[static_cast<size_t>(k)] -= x[static_cast<size_t>(t)] * roots.s[j];
        }
}

// The unscaled inverse over all n bins, the upper half being the conjugates of the lower; the imaginary
// parts of bins 0 and n/2 play no part.
std::vector<double> directInverse(const std::vector<float>& re, const std::vector<float>& im)
{
    // Five bins mean a transform of size 8; at least two bins are needed.
    const int n = 2 * (static_cast<int>(re.size()) - 1);
    const Roots roots(n);
    std::vector<double> x(static_cast<size_t>(n));
    for (int t = 0; t < n; ++t)
    {
        // Bins 0 and n/2 have no conjugate partner, so they count once. The root at n/2 is +1 for
        // even t and -1 for odd t.
        double sum = re[0] + (t % 2 == 0 ? 1.0 : -1.0) * re[static_cast<size_t>(n / 2)];
        for (int k = 1; k < n / 2; ++k)
        {
            const auto j = static_cast<size_t>((static_cast<long>(k) * t) % n);
            // Bin k and its conjugate at n - k add up to twice the real part of their product with
            // the root, hence the factor 2 and the minus sign.
            sum += 2.0 * (re[static_cast<size_t>(k)] * roots.c[j] - im[static_cast<size_t>(k)] * roots.s[j]);
        }
        x[static_cast<size_t>(t)] = sum;
    }
    return x;
}

struct Spectrum
{
    explicit Spectrum(int size) : re(static_cast<size_t>(size / 2 + 1)), im(static_cast<size_t>(size / 2 + 1))
    {
    }
    std::vector<float> re, im;
};
} // namespace

TEST(RealFft, ForwardAndInverseMatchADoublePrecisionDftAtEverySizeTo4096)
{
    for (int size = 2; size <= 4096; size *= 2)
    {
        const auto x = noise(size, static_cast<unsigned>(size));
        std::vector<double> wantRe, wantIm;
        directForward(x, wantRe, wantIm);
        const double spectrumRms = rms(wantRe, wantIm);

        // Any spectrum for the inverse, with imaginary parts at bins 0 and n/2 that it must ignore.
        Spectrum given(size);
        // Independent noise, not the output of forward, so an error shared by both directions
        // cannot cancel out here.
        given.re = noise(size / 2 + 1, 1000u + static_cast<unsigned>(size));
        given.im = noise(size / 2 + 1, 2000u + static_cast<unsigned>(size));
        const auto wantTime = directInverse(given.re, given.im);
        const double timeRms = rms(wantTime, std::vector<double>(wantTime.size()));

        for (auto instructions : supportedInstructionSets())
        {
            SCOPED_TRACE(testing::Message() << "size " << size << ", " << nameOf(instructions));
            const RealFft fft(size, instructions);
            ASSERT_EQ(fft.getSize(), size);

            Spectrum got(size);
            fft.forward(x.data(), got.re.data(), got.im.data());
            double worst = 0.0;
            // The maximum distance in the complex plane, not an average, so one wrong bin among
            // thousands still fails.
            for (size_t k = 0; k < got.re.size(); ++k)
                worst = std::max(worst, std::hypot(got.re[k] - wantRe[k], got.im[k] - wantIm[k]));
            EXPECT_LE(worst, toleranceFor(size) * spectrumRms) << "forward";

            // A fresh copy for each instruction set, so that each starts from the same spectrum
            // whatever the inverse leaves in its input.
            auto scratch = given;
            std::vector<float> time(static_cast<size_t>(size));
            fft.inverse(scratch.re.data(), scratch.im.data(), time.data());
            worst = 0.0;
            for (size_t t = 0; t < time.size(); ++t)
                worst = std::max(worst, std::abs(time[t] - wantTime[t]));
            EXPECT_LE(worst, toleranceFor(size) * timeRms) << "inverse";
        }
    }
}

// Reaches the sizes above 4096 that the direct sums do not cover. Errors that cancel between the
// two directions would pass here.
TEST(RealFft, InverseOfForwardGivesSizeTimesTheInputAtEverySize)
{
    for (int size = RealFft::minSize; size <= RealFft::maxSize; size *= 2)
    {
        const auto x = noise(size, 7u * static_cast<unsigned>(size));
        for (auto instructions : supportedInstructionSets())
        {
            SCOPED_TRACE(testing::Message() << "size " << size << ", " << nameOf(instructions));
            const RealFft fft(size, instructions);
            Spectrum spectrum(size);
            std::vector<float> back(static_cast<size_t>(size));
            fft.forward(x.data(), spectrum.re.data(), spectrum.im.data());
            fft.inverse(spectrum.re.data(), spectrum.im.data(), back.data());

            double worst = 0.0, power = 0.0;
            for (size_t t = 0; t < x.size(); ++t)
            {
                // The round trip comes back multiplied by size, so it is divided out in double
                // precision before comparing.
                worst = std::max(worst, std::abs(static_cast<double>(back[t]) / size - x[t]));
                power += static_cast<double>(x[t]) * x[t];
            }
            EXPECT_LE(worst, toleranceFor(size) * std::sqrt(power / size));
        }
    }
}

// The vector paths do the scalar path's operations in the same order, so they agree to the bit, on buffers of
// any alignment (here deliberately one float off a vector boundary).
TEST(RealFft, EveryInstructionSetGivesTheScalarResultBitForBit)
{
    // Sizes below 32 are held only to the tolerances above, not to equal bits.
    for (int size = 32; size <= RealFft::maxSize; size *= 2)
    {
        const auto x = noise(size, 3u * static_cast<unsigned>(size));
        const RealFft reference(size, Instructions::scalar);
        Spectrum want(size);
        std::vector<float> wantBack(static_cast<size_t>(size));
        reference.forward(x.data(), want.re.data(), want.im.data());
        auto scratch = want;
        reference.inverse(scratch.re.data(), scratch.im.data(), wantBack.data());

        for (auto instructions : supportedInstructionSets())
        {
            SCOPED_TRACE(testing::Message() << "size " << size << ", " << nameOf(instructions));
            const RealFft fft(size, instructions);
            const auto bins = static_cast<size_t>(size / 2 + 1);
            // One spare element in front lets every pointer start at data() + 1, four bytes past
            // the start of the allocation.
            std::vector<float> time(static_cast<size_t>(size) + 1), re(bins + 1), im(bins + 1);
            std::copy(x.begin(), x.end(), time.begin() + 1);

            fft.forward(time.data() + 1, re.data() + 1, im.data() + 1);
            // Comparing bytes is stricter than comparing values: 0.0 and -0.0 count as different.
            EXPECT_EQ(std::memcmp(re.data() + 1, want.re.data(), bins * sizeof(float)), 0) << "forward, re";
            EXPECT_EQ(std::memcmp(im.data() + 1, want.im.data(), bins * sizeof(float)), 0) << "forward, im";

            // The inverse starts from the scalar spectrum, so a mismatch in forward does not show
            // up again as one in the inverse.
            std::copy(want.re.begin(), want.re.end(), re.begin() + 1);
            std::copy(want.im.begin(), want.im.end(), im.begin() + 1);
            fft.inverse(re.data() + 1, im.data() + 1, time.data() + 1);
            EXPECT_EQ(
                std::memcmp(time.data() + 1, wantBack.data(), static_cast<size_t>(size) * sizeof(float)), 0)
                << "inverse";
        }
    }
}

TEST(RealFft, RefusesSizesThatAreNotPowersOfTwoInRange)
{
    // 1 and twice maxSize are powers of two but out of range. The braces matter: RealFft(size) as
    // a statement would declare a variable called size.
    for (int size : {-4, 0, 1, 3, 6, 100, 1000, 2 * RealFft::maxSize})
        EXPECT_THROW(RealFft{size}, std::invalid_argument) << size;
}

#if SELVO_HAVE_FFTW
// FFTW planned as the convolution engine plans it: split real-to-complex and complex-to-real, FFTW_ESTIMATE.
TEST(RealFft, AgreesWithFftwAtTheEngineSizes)
{
    for (int size = 128; size <= 32768; size *= 2)
    {
        SCOPED_TRACE(testing::Message() << "size " << size);
        const auto bins = static_cast<size_t>(size / 2 + 1);
        float* time = fftwf_alloc_real(static_cast<size_t>(size));
        float* re = fftwf_alloc_real(bins);
        float* im = fftwf_alloc_real(bins);
        fftwf_iodim dim{size, 1, 1};
        // FFTW_ESTIMATE plans without touching the arrays; other planning modes may overwrite
        // them. The input is filled in after planning, which is right for either.
        auto forward = fftwf_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, time, re, im, FFTW_ESTIMATE);
        auto inverse = fftwf_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, re, im, time,
                                                     FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        ASSERT_NE(forward, nullptr);
        ASSERT_NE(inverse, nullptr);

        const auto x = noise(size, 11u * static_cast<unsigned>(size));
        std::copy(x.begin(), x.end(), time);
        fftwf_execute_split_dft_r2c(forward, time, re, im);
        // Copied out because re and im are reused below as the input of the inverse.
        const std::vector<double> wantRe(re, re + bins), wantIm(im, im + bins);

        const RealFft fft(size);
        Spectrum got(size);
        fft.forward(x.data(), got.re.data(), got.im.data());
        double worst = 0.0;
        for (size_t k = 0; k < bins; ++k)
            worst = std::max(worst, std::hypot(got.re[k] - wantRe[k], got.im[k] - wantIm[k]));
        // Both results are single precision with rounding errors of their own, so their difference
        // is allowed twice the tolerance.
        EXPECT_LE(worst, 2.0 * toleranceFor(size) * rms(wantRe, wantIm)) << "forward";

        // A spectrum with the same imaginary parts at bins 0 and n/2 for both, which both must ignore.
        const auto givenRe = noise(size / 2 + 1, 5u), givenIm = noise(size / 2 + 1, 6u);
        std::copy(givenRe.begin(), givenRe.end(), re);
        std::copy(givenIm.begin(), givenIm.end(), im);
        fftwf_execute_split_dft_c2r(inverse, re, im, time);
        // Taken from the given noise, not from re and im, which FFTW_DESTROY_INPUT allows the call
        // above to overwrite.
        auto ours = givenRe, oursIm = givenIm;
        std::vector<float> back(static_cast<size_t>(size));
        fft.inverse(ours.data(), oursIm.data(), back.data());
        worst = 0.0;
        double power = 0.0;
        for (int t = 0; t < size; ++t)
        {
            worst = std::max(worst, static_cast<double>(std::abs(back[static_cast<size_t>(t)] - time[t])));
            power += static_cast<double>(time[t]) * time[t];
        }
        // The RMS of FFTW's unscaled output sets the scale, so neither side is divided by size.
        EXPECT_LE(worst, 2.0 * toleranceFor(size) * std::sqrt(power / size)) << "inverse";

        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
        fftwf_free(time);
        fftwf_free(re);
        fftwf_free(im);
    }
}
#endif
