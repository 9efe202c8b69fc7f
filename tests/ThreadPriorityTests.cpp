// How the convolution worker's thread follows the audio thread's scheduling class.

#include "realtime/ThreadPriority.h"

#include <gtest/gtest.h>

#include <thread>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace
{
TEST(ThreadPriority, WorkerLevelsOnWindowsNeverExceedTheRequest)
{
    struct Case
    {
        kov::selvo::ThreadPriority requested;
        int level;
    };
    const Case cases[] = {
        {{0, 0}, 0},   {{0, 15}, 0},  // the normal class, whatever the number
        {{1, 1}, 1},   {{1, 2}, 2},   // ABOVE_NORMAL and HIGHEST as they are
        {{1, 14}, 2},  {{1, 6}, 2},   // between levels: the lower one
        {{1, 15}, 15}, {{1, 31}, 15}, // TIME_CRITICAL and beyond
    };
    for (const auto& c : cases)
        EXPECT_EQ(kov::selvo::windowsThreadPriorityLevel(c.requested), c.level)
            << c.requested.policy << "/" << c.requested.priority;
}

#if defined(_WIN32)
TEST(ThreadPriority, Win32ThreadReadsAndTakesItsClass)
{
    int seen[4] = {};
    kov::selvo::ThreadPriority audio;
    std::thread thread(
        [&]
        {
            seen[0] = GetThreadPriority(GetCurrentThread());
            SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
            audio = kov::selvo::getCurrentThreadPriority();
            // What the worker asks for, one step below the audio thread.
            kov::selvo::setCurrentThreadPriority({audio.policy, audio.priority - 1});
            seen[1] = GetThreadPriority(GetCurrentThread());
            kov::selvo::setCurrentThreadPriority({});
            seen[2] = GetThreadPriority(GetCurrentThread());
            seen[3] = kov::selvo::getCurrentThreadPriority().policy;
        });
    thread.join();
    EXPECT_EQ(seen[0], THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(audio.policy, 1);
    EXPECT_EQ(audio.priority, THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(seen[1], THREAD_PRIORITY_HIGHEST);
    EXPECT_EQ(seen[2], THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(seen[3], 0);
}
#endif
} // namespace
