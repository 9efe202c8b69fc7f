/*
 * Sets flush-to-zero in the calling thread's floating-point control register; on processors other
 * than x86 and 64-bit ARM it does nothing.
 */
#include "convolution/Denormals.h"

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <xmmintrin.h>
#define SELVO_X86 1
#endif

namespace kov::selvo
{
void disableDenormalsOnThisThread() noexcept
{
#if defined(SELVO_X86)
    // ORing keeps the thread's rounding mode and exception masks.
    _mm_setcsr(_mm_getcsr() | 0x8040); // FTZ | DAZ
#elif defined(__aarch64__)
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    asm volatile("msr fpcr, %0" : : "r"(fpcr | (1ull << 24)));
#endif
}
} // namespace kov::selvo
