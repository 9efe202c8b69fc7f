#include "SelvoBench.h"

#if SELVO_BENCH_FFTW
#include "convolution/RealFft.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace kov::selvo::bench
{
// Nanoseconds per call of our real FFT and of FFTW, planned as the engine plans it (split real-to-complex and
// complex-to-real, FFTW_ESTIMATE) and, for information, with FFTW_MEASURE, and FFTW's interleaved format
// (its fastest real transforms, which the engine does not use). CPU time of the calling thread, the minimum
// over several rounds; the implementations take turns within a round, so they meet the same load. The work
// of either library does not depend on the data: the forward transform reads noise, and the inverse
// transforms zeros, so repeating it in place cannot overflow.
void fftTable()
{
    using kov::selvo::RealFft;
    constexpr int rounds = 15;
    const bool avx = RealFft::isSupported(RealFft::Instructions::avx);
    std::printf(
        "\nFFT: ns per call, CPU time of the calling thread, minimum of %d rounds; ours uses %s here.\n\n",
        rounds, avx ? "AVX" : "SSE2");
    std::printf(
        "| size | ours fwd | ours inv | FFTW estimate fwd | inv | ours / estimate fwd | inv | FFTW measure "
        "fwd | inv | ours / measure fwd | inv | ours SSE2 fwd | inv | FFTW interleaved estimate fwd | inv "
        "|\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    enum
    {
        ours,
        estimate,
        measure,
        oursSse2,
        interleaved,
        count
    };
    for (int n = 128; n <= 32768; n *= 2)
    {
        const auto bins = static_cast<size_t>(n / 2 + 1);
        float* time = fftwf_alloc_real(static_cast<size_t>(n));
        float* re = fftwf_alloc_real(bins);
        float* im = fftwf_alloc_real(bins);
        fftwf_complex* spectrum = fftwf_alloc_complex(bins);
        fftwf_iodim dim{n, 1, 1};
        fftwf_plan plans[count][2] = {}; // [which][forward, inverse]
        for (int which : {estimate, measure})
        {
            const unsigned rigour = which == estimate ? FFTW_ESTIMATE : FFTW_MEASURE;
            plans[which][0] = fftwf_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, time, re, im, rigour);
            plans[which][1] =
                fftwf_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, re, im, time, rigour | FFTW_DESTROY_INPUT);
            fftwf_forget_wisdom(); // no plan is informed by another's measuring
        }
        plans[interleaved][0] = fftwf_plan_dft_r2c_1d(n, time, spectrum, FFTW_ESTIMATE);
        plans[interleaved][1] = fftwf_plan_dft_c2r_1d(n, spectrum, time, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);

        const RealFft fft(n), fftSse2(n, RealFft::Instructions::sse2);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        std::vector<float> noise(static_cast<size_t>(n));
        for (auto& x : noise)
            x = uniform(rng);

        const int reps = std::max(8, (1 << 21) / n);
        double best[count][2];
        for (auto& b : best)
            b[0] = b[1] = 1e30;
        for (int round = 0; round < rounds; ++round)
            for (int which = 0; which < count; ++which)
                for (int direction = 0; direction < 2; ++direction)
                {
                    if (direction == 0)
                        std::copy(noise.begin(), noise.end(), time);
                    else
                    {
                        std::fill(re, re + bins, 0.0f);
                        std::fill(im, im + bins, 0.0f);
                        std::fill(spectrum[0], spectrum[0] + 2 * bins, 0.0f);
                    }
                    const double c0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
                    for (int r = 0; r < reps; ++r)
                    {
                        if (which == ours || which == oursSse2)
                        {
                            const auto& ourFft = which == ours ? fft : fftSse2;
                            if (direction == 0)
                                ourFft.forward(time, re, im);
                            else
                                ourFft.inverse(re, im, time);
                        }
                        else if (which == interleaved)
                            fftwf_execute(plans[which][direction]);
                        else if (direction == 0)
                            fftwf_execute_split_dft_r2c(plans[which][0], time, re, im);
                        else
                            fftwf_execute_split_dft_c2r(plans[which][1], re, im, time);
                    }
                    const double ns = (clockSeconds(CLOCK_THREAD_CPUTIME_ID) - c0) / reps * 1e9;
                    best[which][direction] = std::min(best[which][direction], ns);
                }

        std::printf("| %d | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.0f | %.0f | %.2f | %.2f | %.0f | "
                    "%.0f | %.0f | "
                    "%.0f |\n",
                    n, best[ours][0], best[ours][1], best[estimate][0], best[estimate][1],
                    best[ours][0] / best[estimate][0], best[ours][1] / best[estimate][1], best[measure][0],
                    best[measure][1], best[ours][0] / best[measure][0], best[ours][1] / best[measure][1],
                    best[oursSse2][0], best[oursSse2][1], best[interleaved][0], best[interleaved][1]);
        std::fflush(stdout);
        for (auto& pair : plans)
            for (auto plan : pair)
                if (plan != nullptr)
                    fftwf_destroy_plan(plan);
        fftwf_free(time);
        fftwf_free(re);
        fftwf_free(im);
        fftwf_free(spectrum);
    }
}
} // namespace kov::selvo::bench
#endif
