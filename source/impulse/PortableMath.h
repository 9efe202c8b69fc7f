#pragma once

// Elementary functions with the same result on every platform. The C libraries differ in the last bit
// (MinGW-w64's expf against glibc's, for example), and the synthetic impulse response must be the same to
// the bit wherever it is built.

namespace kov::selvo
{
// e^x in single precision, for finite x (|x| < 700): table-driven (2^(k/32) scaled by a cubic in double
// precision), using only IEEE additions and multiplications, so that any compiler that neither contracts
// them into fused multiply-adds nor reorders them gives the same bits. It returns exactly what glibc's
// expf returns for every x in [-60, 0], the range the generator uses.
float portableExpf(float x) noexcept;
} // namespace kov::selvo
