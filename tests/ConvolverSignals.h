// What the convolver's and the engine's tests share: seeded noise, block-length patterns, and the direct
// double-precision convolution they are checked against.

#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kov::selvo::test
{
// Gaussian noise from a seed, optionally decaying exponentially over `decaySamples`.
inline std::vector<float> noise(int length, uint32_t seed, float decaySamples = 0.0f)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal;
    std::vector<float> v(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        v[static_cast<size_t>(i)] =
            normal(rng) * (decaySamples > 0.0f ? std::exp(-static_cast<float>(i) / decaySamples) : 1.0f);
    return v;
}

// Block lengths: fixed, or a repeating pattern, or random in 1..max.
inline std::vector<int> blockPattern(const std::string& kind, int maxBlock, int total)
{
    std::vector<int> blocks;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> any(1, maxBlock);
    const std::vector<int> odd{
        37, maxBlock, 1, maxBlock / 2 + 3, 99 % maxBlock + 1, maxBlock - 1 > 0 ? maxBlock - 1 : 1};
    for (int done = 0, i = 0; done < total; ++i)
    {
        int n = maxBlock;
        if (kind == "random")
            n = any(rng);
        else if (kind == "odd")
            n = std::min(odd[static_cast<size_t>(i) % odd.size()], maxBlock);
        n = std::min(n, total - done);
        blocks.push_back(n);
        done += n;
    }
    return blocks;
}
// y[t] = sum h[k] x[t - k], in double precision.
inline double directAt(const std::vector<float>& x, const std::vector<float>& h, int64_t t)
{
    double sum = 0.0;
    const int64_t kMax = std::min<int64_t>(static_cast<int64_t>(h.size()) - 1, t);
    for (int64_t k = 0; k <= kMax; ++k)
        sum += static_cast<double>(h[static_cast<size_t>(k)]) *
               static_cast<double>(x[static_cast<size_t>(t - k)]);
    return sum;
}

struct Accuracy
{
    double peak = 0.0;
    double maxError = 0.0;
    double decibels() const { return maxError <= 0.0 ? -400.0 : 20.0 * std::log10(maxError / peak); }
};

// Compares y with x * h at every position (short responses) or at about `positions` positions spread over
// the output (a prime step, so they fall at every phase of the partitions).
inline Accuracy compareWithDirect(const std::vector<float>& x, const std::vector<float>& h,
                                  const std::vector<float>& y, int64_t positions = 1200)
{
    Accuracy a;
    const auto n = static_cast<int64_t>(y.size());
    int64_t step = 1;
    if (h.size() >= 5000)
    {
        step = std::max<int64_t>(1, n / positions);
        while (step > 2 && (step % 2 == 0 || step % 3 == 0 || step % 5 == 0))
            --step;
    }
    for (int64_t t = 0; t < n; t += step)
    {
        const double expected = directAt(x, h, t);
        a.peak = std::max(a.peak, std::abs(expected));
        a.maxError =
            std::max(a.maxError, std::abs(expected - static_cast<double>(y[static_cast<size_t>(t)])));
    }
    return a;
}
} // namespace kov::selvo::test
