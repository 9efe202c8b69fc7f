#pragma once

#include "shared/FactoryPresetTable.h"

namespace juce
{
class AudioProcessorValueTreeState;
}

namespace kov::selvo
{
// Sets the preset's parameters through the host-notifying path. An index out of range does nothing.
void applyFactoryPreset(int index, juce::AudioProcessorValueTreeState& state);
} // namespace kov::selvo
