#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kov::selvo
{
// Where a parameter's unit is shown: in its label only (VST 3 hosts show the label beside the value text), or
// at the end of its value text as well, for hosts with no field for a label (CLAP): "12.0 ms".
enum class UnitPlacement
{
    label,
    labelAndValueText
};

// The seven parameters in the host's order, with their ranges, defaults and texts.
juce::AudioProcessorValueTreeState::ParameterLayout
createParameterLayout(UnitPlacement units = UnitPlacement::label);
} // namespace kov::selvo
