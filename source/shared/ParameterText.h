#pragma once

#include "shared/ParameterIds.h"

#include <juce_core/juce_core.h>

namespace kov::selvo
{
// The five synthetic characters, in choice order.
juce::StringArray characterNames();

// "1.80 s": two decimals, rounded to the nearest hundredth.
juce::String decayValueText(float seconds);

// "55 %": truncated toward zero, never rounded up (99.9 shows as 99 %).
juce::String percentValueText(float percent);

// What the editor shows for the source: the file's name (the last path element), "File" when no path is
// stored, or "Synthetic · " and the character (an index out of range shows the nearest character).
juce::String impulseResponseDescription(bool fromFile, const juce::String& filePath, float rawCharacter);
} // namespace kov::selvo
