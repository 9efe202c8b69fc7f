/*
 * Draws a text progress bar on standard error: updates pass a time gate, overwrite the line with a
 * carriage return, and set the flag that tells the cleanup whether there is anything to erase.
 */
#include "Progress.h"

#include <cstdio>

#if JUCE_WINDOWS
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kov::selvo::render
{
namespace
{
constexpr double delayBeforeShowingMs = 500.0;
constexpr double redrawIntervalMs = 100.0;
constexpr int barWidth = 40;
} // namespace

bool standardErrorIsTerminal()
{
#if JUCE_WINDOWS
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

ProgressBar::ProgressBar(bool shouldDraw)
    : enabled(shouldDraw), startMs(juce::Time::getMillisecondCounterHiRes())
{
}

ProgressBar::~ProgressBar()
{
    // Harmless after an explicit finish(), which clears drawn.
    finish();
}

void ProgressBar::update(juce::int64 done, juce::int64 total)
{
    if (!enabled || total <= 0)
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes();
    // The last update (done >= total) skips the redraw interval but not the initial delay.
    if (now - startMs < delayBeforeShowingMs ||
        (drawn && now - lastDrawMs < redrawIntervalMs && done < total))
        return;

    const double fraction = juce::jlimit(0.0, 1.0, static_cast<double>(done) / static_cast<double>(total));
    // Truncates, so 1 of 3 gives 13 marks, 27 dashes and 33%.
    const int filled = static_cast<int>(fraction * barWidth);
    const auto bar =
        juce::String::repeatedString("#", filled) + juce::String::repeatedString("-", barWidth - filled);
    std::fprintf(stderr, "\rrendering [%s] %3d%%", bar.toRawUTF8(), static_cast<int>(fraction * 100.0));
    std::fflush(stderr);
    drawn = true;
    lastDrawMs = now;
}

void ProgressBar::finish()
{
    if (!drawn)
        return;
    // The bar line takes 57 columns, so 60 spaces cover it; widen this if the text grows.
    std::fprintf(stderr, "\r%s\r", juce::String::repeatedString(" ", barWidth + 20).toRawUTF8());
    std::fflush(stderr);
    drawn = false;
}
} // namespace kov::selvo::render
