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

// Two system calls, no lock, no allocation: may be called once on the audio thread.
ThreadPriority getCurrentThreadPriority() noexcept;

// Best effort (silently does nothing without the permission).
void setCurrentThreadPriority(ThreadPriority priority) noexcept;
} // namespace kov::selvo
