/*
 * Implements a counting semaphore and a few settings of the calling thread, with the preprocessor
 * choosing Win32, Grand Central Dispatch or POSIX calls. Each semaphore starts at zero and counts
 * its posts, so a post made before the wait is kept and lets that wait return at once. The thread
 * functions act on whichever thread calls them, so a priority read on one thread has to be handed
 * to another, which then applies it to itself. Failures of the system calls that change a thread
 * are not reported.
 */
#include "processor/RealtimeSync.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <ctime>
#endif

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <xmmintrin.h>
#define SELVO_X86 1
#endif

namespace selvo
{
#if defined(_WIN32)

RealtimeSemaphore::RealtimeSemaphore() : handle(CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr)) {}

RealtimeSemaphore::~RealtimeSemaphore()
{
    CloseHandle(static_cast<HANDLE>(handle));
}

void RealtimeSemaphore::post() noexcept
{
    ReleaseSemaphore(static_cast<HANDLE>(handle), 1, nullptr);
}

void RealtimeSemaphore::wait() noexcept
{
    WaitForSingleObject(static_cast<HANDLE>(handle), INFINITE);
}

bool RealtimeSemaphore::waitFor(std::chrono::milliseconds timeout) noexcept
{
    return WaitForSingleObject(static_cast<HANDLE>(handle), static_cast<DWORD>(timeout.count())) ==
           WAIT_OBJECT_0;
}

#elif defined(__APPLE__)

RealtimeSemaphore::RealtimeSemaphore() : handle(dispatch_semaphore_create(0)) {}

RealtimeSemaphore::~RealtimeSemaphore()
{
    dispatch_release(handle);
}

void RealtimeSemaphore::post() noexcept
{
    dispatch_semaphore_signal(handle);
}

void RealtimeSemaphore::wait() noexcept
{
    dispatch_semaphore_wait(handle, DISPATCH_TIME_FOREVER);
}

bool RealtimeSemaphore::waitFor(std::chrono::milliseconds timeout) noexcept
{
    // Dispatch times are in nanoseconds: 5 ms becomes 5000000.
    const auto ns = static_cast<int64_t>(timeout.count()) * 1000000;
    return dispatch_semaphore_wait(handle, dispatch_time(DISPATCH_TIME_NOW, ns)) == 0;
}

#else

RealtimeSemaphore::RealtimeSemaphore()
{
    sem_init(&handle, 0, 0);
}

RealtimeSemaphore::~RealtimeSemaphore()
{
    sem_destroy(&handle);
}

void RealtimeSemaphore::post() noexcept
{
    sem_post(&handle);
}

void RealtimeSemaphore::wait() noexcept
{
    // A signal handler can interrupt the wait before a post has been taken, so EINTR waits again;
    // returning then would look like a post.
    while (sem_wait(&handle) != 0 && errno == EINTR)
    {
    }
}

bool RealtimeSemaphore::waitFor(std::chrono::milliseconds timeout) noexcept
{
    timespec deadline{};
    // sem_timedwait takes an absolute CLOCK_REALTIME time, not a duration, so retries after a
    // signal keep the same deadline.
    clock_gettime(CLOCK_REALTIME, &deadline);
    const auto ms = timeout.count();
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    // Nanoseconds must stay below one second. Both parts are below it, so one carry is enough: 0.7
    // s plus 1500 ms gives 1200000000 ns, which becomes one more second and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;)
    {
        if (sem_timedwait(&handle, &deadline) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

#endif

ThreadPriority getCurrentThreadPriority() noexcept
{
    ThreadPriority result;
#if defined(__linux__)
    const int policy = sched_getscheduler(0);
    sched_param param{};
    // Any other class, or a failed query, leaves the default result, which means time-shared.
    if (policy >= 0 && sched_getparam(0, &param) == 0 && (policy == SCHED_FIFO || policy == SCHED_RR))
    {
        result.policy = policy;
        result.priority = param.sched_priority;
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
        // SCHED_OTHER accepts only priority 0, so the caller's value is ignored here.
        param.sched_priority = 0;
        sched_setscheduler(0, SCHED_OTHER, &param);
    }
#else
    (void)priority;
#endif
}

void disableDenormalsOnThisThread() noexcept
{
#if defined(SELVO_X86)
    _mm_setcsr(_mm_getcsr() | 0x8040); // FTZ | DAZ
#elif defined(__aarch64__)
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    // Sets only the flush-to-zero bit and keeps the thread's other floating-point modes, such as
    // rounding.
    asm volatile("msr fpcr, %0" : : "r"(fpcr | (1ull << 24)));
#endif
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
} // namespace selvo
