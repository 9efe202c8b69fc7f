#pragma once

// A counting semaphore whose post() is safe on the audio thread (no lock, no allocation, never blocks: at
// most one system call that wakes a sleeping thread), on Linux, macOS and Windows x64.

#include <chrono>

#if defined(_WIN32)
#elif defined(__APPLE__)
#include <dispatch/dispatch.h>
#else
#include <semaphore.h>
#endif

namespace kov::selvo
{
class RealtimeSemaphore
{
public:
    RealtimeSemaphore();
    ~RealtimeSemaphore();

    RealtimeSemaphore(const RealtimeSemaphore&) = delete;
    RealtimeSemaphore& operator=(const RealtimeSemaphore&) = delete;

    // Wait-free for the caller; safe on the audio thread.
    void post() noexcept;

    // Blocks until posted. Never on the audio thread.
    void wait() noexcept;

    // Blocks until posted or the timeout passes; true when it was posted. Never on the audio thread.
    bool waitFor(std::chrono::milliseconds timeout) noexcept;

private:
#if defined(_WIN32)
    void* handle = nullptr;
#elif defined(__APPLE__)
    dispatch_semaphore_t handle;
#else
    sem_t handle;
#endif
};
} // namespace kov::selvo
