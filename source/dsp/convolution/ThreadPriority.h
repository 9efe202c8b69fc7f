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

// Two system calls, no lock, no allocation: may be called once on the audio thread.
ThreadPriority getCurrentThreadPriority() noexcept;

// Best effort (silently does nothing without the permission).
void setCurrentThreadPriority(ThreadPriority priority) noexcept;

// The Win32 thread priority level for a class: a priority between two levels takes the lower one, so a
// worker one step below a TIME_CRITICAL (15) audio thread runs at HIGHEST (2).
int windowsThreadPriorityLevel(ThreadPriority priority) noexcept;
} // namespace kov::selvo
