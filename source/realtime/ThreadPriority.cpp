/*
 * Reads, maps and applies the calling thread's scheduling class through each platform's own API,
 * and names the thread. A value from getCurrentThreadPriority can be handed, lowered if wanted, to
 * setCurrentThreadPriority on another thread, because both use the same encoding. Linux works with
 * policies and priorities directly, while Windows goes through windowsThreadPriorityLevel.
 */
#include "realtime/ThreadPriority.h"

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif
#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace kov::selvo
{
ThreadPriority getCurrentThreadPriority() noexcept
{
    ThreadPriority result;
#if defined(__linux__)
    const int policy = sched_getscheduler(0);
    sched_param param{};
    // Anything but a successful FIFO or RR reading leaves the default {0, 0}, so a failed call
    // looks the same as a normal thread.
    if (policy >= 0 && sched_getparam(0, &param) == 0 && (policy == SCHED_FIFO || policy == SCHED_RR))
    {
        result.policy = policy;
        result.priority = param.sched_priority;
    }
#elif defined(_WIN32)
    const int level = GetThreadPriority(GetCurrentThread());
    if (level != THREAD_PRIORITY_ERROR_RETURN && level > THREAD_PRIORITY_NORMAL)
    {
        result.policy = 1;
        result.priority = level;
    }
#endif
    return result;
}

void setCurrentThreadPriority(ThreadPriority priority) noexcept
{
#if defined(__linux__)
    sched_param param{};
    if (priority.policy == SCHED_FIFO || priority.policy == SCHED_RR)
    {
        param.sched_priority = priority.priority;
        sched_setscheduler(0, priority.policy, &param);
    }
    else
    {
        // SCHED_OTHER accepts only static priority 0; with any other value the call would fail and
        // the thread would keep its old class.
        param.sched_priority = 0;
        sched_setscheduler(0, SCHED_OTHER, &param);
    }
#elif defined(_WIN32)
    SetThreadPriority(GetCurrentThread(), windowsThreadPriorityLevel(priority));
#else
    (void)priority;
#endif
}

int windowsThreadPriorityLevel(ThreadPriority priority) noexcept
{
    // THREAD_PRIORITY_NORMAL, _ABOVE_NORMAL, _HIGHEST and _TIME_CRITICAL: the levels a thread may take
    // without changing its process's class.
    if (priority.policy == 0 || priority.priority <= 0)
        return 0;
    if (priority.priority >= 15)
        return 15;
    // 2 to 14 give 2, and 1 gives 1.
    return priority.priority >= 2 ? 2 : 1;
}

void setCurrentThreadName(const char* name) noexcept
{
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name);
#elif defined(__APPLE__)
    pthread_setname_np(name);
#else
    (void)name;
#endif
}
} // namespace kov::selvo
