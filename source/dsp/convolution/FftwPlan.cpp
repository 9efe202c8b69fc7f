// FftPlan on FFTW (single precision). FFTW's planner is not thread-safe: every plan is made under one
// lock, once per size for the whole process, and kept. FFTW_ESTIMATE chooses plans without timing
// anything, so the arithmetic (and the output) does not change from one run to the next.

#include "dsp/convolution/AlignedFloats.h"
#include "dsp/convolution/FftPlan.h"

#include <fftw3.h>

#include <map>
#include <mutex>

namespace kov::selvo
{
namespace
{
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

const FftPlan& FftPlan::forSize(int size)
{
    // Never destroyed: the plans stay reachable until the process ends (a leak checker sees no lost memory).
    static auto& plans = *new std::map<int, FftPlan>();
    const std::lock_guard<std::mutex> lock(plannerLock());
#if SELVO_FFTW_PLANNER_LOCK
    // Also covers other code in the host process that plans with the same FFTW.
    static const bool plannerMadeThreadSafe = []
    {
        fftwf_make_planner_thread_safe();
        return true;
    }();
    (void)plannerMadeThreadSafe;
#endif
    auto& plan = plans.try_emplace(size, FftPlan()).first->second;
    if (plan.size == 0)
    {
        const int bins = size / 2 + 1;
        AlignedFloats time(static_cast<size_t>(size));
        AlignedFloats re(static_cast<size_t>(roundUp(bins, alignFloats)));
        AlignedFloats im(static_cast<size_t>(roundUp(bins, alignFloats)));
        fftwf_iodim dim{size, 1, 1};
        plan.forwardPlan =
            fftwf_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, time.data, re.data, im.data, FFTW_ESTIMATE);
        plan.inversePlan = fftwf_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, re.data, im.data, time.data,
                                                         FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        plan.size = size;
    }
    return plan;
}

void FftPlan::forward(float* time, float* re, float* im) const noexcept
{
    fftwf_execute_split_dft_r2c(static_cast<fftwf_plan>(forwardPlan), time, re, im);
}

void FftPlan::inverse(float* re, float* im, float* time) const noexcept
{
    fftwf_execute_split_dft_c2r(static_cast<fftwf_plan>(inversePlan), re, im, time);
}
} // namespace kov::selvo
