// The framework's Linux run loop as our patch leaves it (built only on the patched framework): a thread that
// waits in it, as the plug-in's own message thread does when no host run loop drives the plug-in, sleeps
// until there is work, and a descriptor registered from another thread meanwhile (opening the editor
// registers the display's) neither waits behind that sleep nor goes unwatched until it ends.

#include "SystemMessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

namespace juce::detail
{
// Beside dispatchNextMessageOnSystemQueue in the patched juce_Messaging_linux.cpp.
void waitForNextMessageOnSystemQueue(int timeoutMs);
} // namespace juce::detail

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits (bounded) until the counter passes a value; false when it did not within the time.
bool waitForCount(const std::atomic<int>& counter, int above, int timeoutMs)
{
    const auto start = Clock::now();
    while (counter.load() <= above)
    {
        if (millisecondsSince(start) > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
} // namespace

TEST(MessageLoop, AWaitingThreadSleepsAndWakesForANewDescriptorAndWhenItIsReady)
{
    // Nothing pending: every message posted so far is delivered first.
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::atomic<int> wakes{0};
    std::atomic<bool> stop{false};
    std::thread waiter(
        [&]
        {
            while (!stop.load())
            {
                juce::detail::waitForNextMessageOnSystemQueue(20000);
                ++wakes;
            }
        });

    // Asleep: once it has taken the wake-up left by the registrations before it started (the message queue's
    // own), nothing wakes it in a fifth of a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int settled = wakes.load();
    EXPECT_LE(settled, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(wakes.load(), settled) << "the waiting thread woke with nothing to do";

    // A descriptor registered from this thread: registering does not wait for the sleeper, and wakes it so
    // that it watches the new descriptor too.
    const auto registered = Clock::now();
    juce::LinuxEventLoop::registerFdCallback(pipeFds[0], [](int) {});
    EXPECT_LT(millisecondsSince(registered), 100.0) << "registering waited";
    EXPECT_TRUE(waitForCount(wakes, settled, 1000)) << "the waiting thread slept on through the registration";

    // Back asleep, now watching the pipe as well: data in it ends the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int beforeWrite = wakes.load();
    stop = true;
    const auto written = Clock::now();
    ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
    EXPECT_TRUE(waitForCount(wakes, beforeWrite, 1000)) << "the ready descriptor did not end the wait";
    EXPECT_LT(millisecondsSince(written), 1000.0);

    waiter.join();
    juce::LinuxEventLoop::unregisterFdCallback(pipeFds[0]);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}
