#pragma once

// What the editor tests that need a window share. CTest runs them under xvfb-run; without a display they
// skip.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kov::selvo::test
{
// Whether a display is there to open windows on.
bool haveDisplay();

// haveDisplay(), and on X11 an error handler that survives the requests Xvfb without a window manager
// refuses (JUCE installs a forgiving one only in standalone apps; Xlib's default ends the run).
bool prepareDisplay();

// Runs the message loop until done() holds, for at most maxMilliseconds.
bool pumpUntil(const std::function<bool()>& done, double maxMilliseconds = 5000.0);

// The largest difference of any colour channel between two images of the same size.
int largestDifference(const juce::Image& a, const juce::Image& b);
} // namespace kov::selvo::test
