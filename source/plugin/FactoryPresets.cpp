/*
 * Applies a preset's identifier and value pairs to the tree; parameters the preset does not list
 * keep their current values.
 */
#include "plugin/FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kov::selvo
{
void applyFactoryPreset(int index, juce::AudioProcessorValueTreeState& state)
{
    const auto& presets = getFactoryPresets();
    if (index < 0 || index >= static_cast<int>(presets.size()))
        return;

    // Identifiers the tree lacks are skipped; values are in the parameter's own units, hence the
    // conversion.
    for (const auto& [id, value] : presets[static_cast<size_t>(index)].values)
        if (auto* parameter = state.getParameter(id))
            parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}
} // namespace kov::selvo
