// FftPlan on our own RealFft (the build without FFTW: Windows). The transforms are const and allocation-free,
// so one per size serves every convolver in the process.

#include "dsp/convolution/FftPlan.h"
#include "dsp/convolution/RealFft.h"

#include <map>
#include <memory>
#include <mutex>

namespace kov::selvo
{
const FftPlan& FftPlan::forSize(int size)
{
    // Never destroyed, like FFTW's plans: a convolver still running during static destruction keeps its FFT.
    static auto& plans = *new std::map<int, FftPlan>();
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);
    auto& plan = plans.try_emplace(size, FftPlan()).first->second;
    if (plan.size == 0)
    {
        plan.forwardPlan = new RealFft(size);
        plan.inversePlan = plan.forwardPlan;
        plan.size = size;
    }
    return plan;
}

void FftPlan::forward(float* time, float* re, float* im) const noexcept
{
    static_cast<const RealFft*>(forwardPlan)->forward(time, re, im);
}

void FftPlan::inverse(float* re, float* im, float* time) const noexcept
{
    static_cast<const RealFft*>(inversePlan)->inverse(re, im, time);
}
} // namespace kov::selvo
