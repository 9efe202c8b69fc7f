/*
 * Supplies the fixed character names and formats seconds and percentages as text with the unit
 * already attached.
 */
#include "plugin/ParameterText.h"

namespace kov::selvo
{
juce::StringArray characterNames()
{
    return {"Smooth", "Room", "Plate", "Hall", "Spring"};
}

juce::String decayValueText(float seconds)
{
    return juce::String(seconds, 2) + " s";
}

juce::String percentValueText(float percent)
{
    return juce::String(static_cast<int>(percent)) + " %";
}
} // namespace kov::selvo
