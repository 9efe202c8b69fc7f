#pragma once

namespace kov::selvo
{
// The calling thread's scheduling class. A worker that must keep up with the audio thread follows it one
// step below. On Linux these are the real-time policies (SCHED_FIFO, SCHED_RR) and their priorities; on
// Windows, policy 1 marks a thread above normal priority and priority is its Win32 level (1, 2 or 15);
// elsewhere they do nothing.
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

// The Win32 thread priority level for a class: a priority between two levels takes the lower one, so a
// worker one step below a TIME_CRITICAL (15) audio thread runs at HIGHEST (2).
int windowsThreadPriorityLevel(ThreadPriority priority) noexcept;

// Names the calling thread where the system keeps thread names (at most 15 characters on Linux), so that
// profilers and a host's thread list show whose it is.
void setCurrentThreadName(const char* name) noexcept;
} // namespace kov::selvo
