#pragma once

// The few operating-system primitives the convolution engine's threads need, behind one small shim so the
// engine builds on Linux, macOS and Windows x64:
//   - a counting semaphore whose post() is safe on the audio thread (no lock, no allocation, never blocks:
//     at most one system call that wakes a sleeping thread);
//   - switching the calling thread's denormal handling to flush-to-zero (the worker threads run the same
//     arithmetic as the audio thread, which runs under juce::ScopedNoDenormals).

#include <chrono>
#include <cstdint>

#if defined(_WIN32)
#elif defined(__APPLE__)
#include <dispatch/dispatch.h>
#else
#include <semaphore.h>
#endif

namespace selvo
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

// The calling thread's scheduling class. Where the system has real-time classes (Linux), a worker that must
// keep up with the audio thread follows it one step below; elsewhere these do nothing.
struct ThreadPriority
{
    int policy = 0;   // 0: the normal time-shared class
    int priority = 0; // within the class
};

// Two system calls, no lock, no allocation: may be called once on the audio thread.
ThreadPriority getCurrentThreadPriority() noexcept;

// Best effort (silently does nothing without the permission).
void setCurrentThreadPriority(ThreadPriority priority) noexcept;

// Flush denormals to zero (and treat denormal inputs as zero) on the calling thread.
void disableDenormalsOnThisThread() noexcept;

// Names the calling thread where the system keeps thread names (at most 15 characters on Linux), so that
// profilers and a host's thread list show whose it is.
void setCurrentThreadName(const char* name) noexcept;
} // namespace selvo
