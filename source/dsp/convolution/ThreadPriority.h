#pragma once

namespace kov::selvo
{
// The calling thread's scheduling class. Where the system has real-time classes (Linux), a worker that must
// keep up with the audio thread follows it one step below; elsewhere these do nothing.
struct ThreadPriority
{
    int policy = 0;   // 0: the normal time-shared class
    int priority = 0; // within the class
};

// Two system calls, no lock, no allocation: may be called on the audio thread when the thread processing
// changes.
ThreadPriority getCurrentThreadPriority() noexcept;

// Best effort (silently does nothing without the permission).
void setCurrentThreadPriority(ThreadPriority priority) noexcept;

// Names the calling thread where the system keeps thread names (at most 15 characters on Linux), so that
// profilers and a host's thread list show whose it is.
void setCurrentThreadName(const char* name) noexcept;
} // namespace kov::selvo
