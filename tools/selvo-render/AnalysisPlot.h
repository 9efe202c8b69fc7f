#pragma once

#include "ImpulseAnalysis.h"

#include <juce_graphics/juce_graphics.h>

namespace kov::selvo::render
{
inline constexpr int plotWidth = 1200;
inline constexpr int plotHeight = 820;

// The response's waveform (every channel) above the energy-decay curves of its octave bands and of the
// whole response, with time and level axes and a legend giving each band's T30.
juce::Image drawAnalysisPlot(const analysis::Channels& response, const analysis::Analysis& result,
                             const juce::String& title);

// Draws the plot into a PNG file (through a temporary file beside it). Returns an error or empty.
juce::String writeAnalysisPlot(const juce::File& target, const analysis::Channels& response,
                               const analysis::Analysis& result, const juce::String& title);
} // namespace kov::selvo::render
