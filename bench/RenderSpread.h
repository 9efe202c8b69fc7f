// The spread of repeated automated offline renders through the hosted bundle (RenderSpread.cpp).
#pragma once

#include <juce_core/juce_core.h>

namespace kov::selvo::bench
{
// Prints the table: the session rendered `runs` times in this process (one instance, prepared again for
// each render) and `runs` times in processes of their own (this program, run with --spread-render), each
// render compared with the first of its kind, largest difference in dB re peak.
void renderSpreadTable(const juce::File& bundle, int runs);

// One render of the session into a WAV file (the child processes' part). Returns an error or empty.
juce::String renderSpreadSession(const juce::File& bundle, const juce::File& output);
} // namespace kov::selvo::bench
