#pragma once

#include <juce_core/juce_core.h>

namespace kov::selvo::render
{
// Whether standard error is a terminal (a progress bar would only clutter a log file or a pipe).
bool standardErrorIsTerminal();

// A one-line progress bar on standard error, redrawn in place. It stays invisible for renders that finish
// within half a second and is redrawn at most ten times a second.
class ProgressBar
{
public:
    explicit ProgressBar(bool enabled);
    ~ProgressBar();

    void update(juce::int64 done, juce::int64 total);

    // Removes the bar from the terminal line, if it was drawn.
    void finish();

private:
    bool enabled;
    bool drawn = false;
    double startMs;
    double lastDrawMs = 0.0;
};
} // namespace kov::selvo::render
