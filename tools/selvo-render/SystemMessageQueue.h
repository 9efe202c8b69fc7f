#pragma once

#include <juce_events/juce_events.h>

// JUCE's own function that dispatches one message from the system's event queue, returning false when
// returnIfNoPendingMessages is set and none was waiting. It lives in juce_events (in juce::detail since
// JUCE 8) and has no public declaration; headless hosts and tests use it to run the message loop for a while.
namespace juce
{
#if JUCE_MAJOR_VERSION >= 8
namespace detail
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}
using detail::dispatchNextMessageOnSystemQueue;
#else
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
#endif
} // namespace juce
