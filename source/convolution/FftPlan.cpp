// FftPlan on our own RealFft: one transform object per size for the whole process, made under a lock the
// first time a size is asked for and kept until the process ends. The transforms themselves are const and
// lock-free, so any number of convolvers and threads share them.

#include "convolution/FftPlan.h"
#include "convolution/RealFft.h"

#include <map>
#include <memory>
#include <mutex>

namespace kov::selvo
{
const FftPlan& FftPlan::forSize(int size)
{
    // Never destroyed: the plans stay reachable until the process ends (a leak checker sees no lost memory,
    // and a convolver still running during static destruction never meets a freed plan).
    static auto& lock = *new std::mutex();
    static auto& plans = *new std::map<int, FftPlan>();
    const std::lock_guard<std::mutex> guard(lock);
    auto& plan = plans.try_emplace(size, FftPlan()).first->second;
    if (plan.size == 0)
    {
        plan.fft = new RealFft(size);
        plan.size = size;
    }
    return plan;
}

void FftPlan::forward(float* time, float* re, float* im) const noexcept
{
    fft->forward(time, re, im);
}

void FftPlan::inverse(float* re, float* im, float* time) const noexcept
{
    fft->inverse(re, im, time);
}
} // namespace kov::selvo
