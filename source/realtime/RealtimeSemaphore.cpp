/*
 * Implements a counting semaphore that starts at zero, on a kernel semaphore on Windows, a
 * dispatch semaphore on Apple systems and an unnamed POSIX semaphore elsewhere. Each post() lets
 * one wait() or waitFor() through, and a post made before the wait is kept in the count, so that
 * wake-up is not lost.
 */
#include "realtime/RealtimeSemaphore.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <ctime>
#endif

#if defined(__APPLE__)
#include <cstdint>
#endif

namespace kov::selvo
{
#if defined(_WIN32)

// The maximum count is the largest a LONG holds, so posts can pile up while nobody waits.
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
    // dispatch_time() counts in nanoseconds: 50 ms becomes 50000000.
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
    // A signal handler can interrupt sem_wait() before anything was posted; returning then would
    // look like a post, so the wait starts again.
    while (sem_wait(&handle) != 0 && errno == EINTR)
    {
    }
}

bool RealtimeSemaphore::waitFor(std::chrono::milliseconds timeout) noexcept
{
    // sem_timedwait() takes an absolute CLOCK_REALTIME time, so the deadline is computed once and
    // retries do not lengthen the wait.
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const auto ms = timeout.count();
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    // tv_nsec must stay below one second or sem_timedwait() rejects it. 1500 ms from 10.7 s gives
    // 11 s + 1200000000 ns, carried to 12 s + 200000000 ns; both parts are under a second, so one
    // carry is enough.
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;)
    {
        if (sem_timedwait(&handle, &deadline) == 0)
            return true;
        // Only an interruption retries; a timeout or another error returns false.
        if (errno != EINTR)
            return false;
    }
}

#endif
} // namespace kov::selvo
