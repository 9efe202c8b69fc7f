#include "impulse/PortableMath.h"

#include <cstdint>
#include <cstring>

namespace kov::selvo
{
namespace
{
constexpr int tableBits = 5;
constexpr int tableSize = 1 << tableBits;

// The bits of 2^(i/32), correctly rounded to double, minus i << 47: adding k << 47 for an integer k with
// k mod 32 == i then gives 2^(k/32) with k / 32 folded into the exponent field.
constexpr uint64_t powersOfTwo[tableSize] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b,
    0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb,
    0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429,
    0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad,
    0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f,
    0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};

double fromBits(uint64_t bits) noexcept
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

uint64_t toBits(double d) noexcept
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}
} // namespace

float portableExpf(float x) noexcept
{
    constexpr double n = tableSize;
    constexpr double log2eTimesN = 0x1.71547652b82fep+0 * n;
    constexpr double roundingShift = 0x1.8p+52; // adding it rounds a double below 2^51 to an integer
    // 2^(r/32) for |r| <= 1/2, as a cubic.
    constexpr double c0 = 0x1.c6af84b912394p-5 / n / n / n;
    constexpr double c1 = 0x1.ebfce50fac4f3p-3 / n / n;
    constexpr double c2 = 0x1.62e42ff0c52d6p-1 / n;

    // x = (k + r) ln2 / 32, k an integer, |r| <= 1/2.
    const double z = log2eTimesN * static_cast<double>(x);
    double kd = z + roundingShift;
    const uint64_t ki = toBits(kd);
    kd -= roundingShift;
    const double r = z - kd;

    const double scale = fromBits(powersOfTwo[ki % tableSize] + (ki << (52 - tableBits)));
    const double high = c0 * r + c1;
    const double r2 = r * r;
    double y = c2 * r + 1.0;
    y = high * r2 + y;
    return static_cast<float>(y * scale);
}
} // namespace kov::selvo
