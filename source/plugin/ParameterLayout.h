#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kov::selvo
{
// The seven parameters in the host's order, with their ranges, defaults and texts.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace kov::selvo
