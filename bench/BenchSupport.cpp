/*
 * Sets a processor to a fixed, fully wet response and runs a benchmark body on its own thread
 * while the calling thread keeps dispatching JUCE messages, so work the body leaves to the message
 * thread still gets done.
 */
#include "SelvoBench.h"
#include "SystemMessageQueue.h"
#include "shared/ParameterIds.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace kov::selvo::bench
{
void setParameter(SelvoProcessor& processor, const char* id, float value)
{
    // The value comes in the parameter's own units, but hosts set parameters from 0 to 1, hence
    // the conversion.
    auto* parameter = processor.getParameterTree().getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

void useBenchmarkResponse(SelvoProcessor& processor)
{
    setParameter(processor, kov::selvo::ParamID::character, 3.0f); // Hall
    setParameter(processor, kov::selvo::ParamID::decay, 6.0f);
    setParameter(processor, kov::selvo::ParamID::mix, 100.0f);
    setParameter(processor, kov::selvo::ParamID::predelay, 0.0f);
}

void runWithMessageLoop(const std::function<void()>& body, bool realtimeThread,
                        const std::function<void()>& onMessageThread)
{
    // This (message) thread in the normal class, whatever the table before left it in.
    enterNormalClass();
    std::atomic<bool> finished{false};
    std::thread audio(
        [&]
        {
            // The result is ignored: where the system refuses, body runs at normal priority.
            if (realtimeThread)
                enterRealtimeClass(audioPriority);
            body();
            finished.store(true);
        });
    while (!finished.load())
    {
        // False means the queue was empty; the 1 ms sleep keeps this loop from spinning beside the
        // measured thread.
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
        if (onMessageThread)
            onMessageThread();
    }
    audio.join();
}
} // namespace kov::selvo::bench
