#include "SelvoBench.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <thread>

// The framework's own message-loop step on Linux (what a plug-in's message thread runs in a host without a
// run loop of its own): dispatches one message, or returns false at once when none is waiting.
namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace kov::selvo::bench
{
void setParameter(SelvoProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameterTree().getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

void runWithMessageLoop(const std::function<void()>& body, bool realtimeThread,
                        const std::function<void()>& onMessageThread)
{
    // This (message) thread in the normal class, whatever the table before left it in.
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    std::atomic<bool> finished{false};
    std::thread audio(
        [&]
        {
            if (realtimeThread)
            {
                sched_param param{};
                param.sched_priority = 70;
                pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
            }
            body();
            finished.store(true);
        });
    while (!finished.load())
    {
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
        if (onMessageThread)
            onMessageThread();
    }
    audio.join();
}
} // namespace kov::selvo::bench
