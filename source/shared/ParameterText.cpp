/*
 * Turns parameter values and the impulse-response source into the short texts shown to the user.
 */
#include "shared/ParameterText.h"

#include <cmath>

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

juce::String impulseResponseDescription(bool fromFile, const juce::String& filePath, float rawCharacter)
{
    if (fromFile)
    {
        if (filePath.isEmpty())
            return "File";
        return filePath.fromLastOccurrenceOf(juce::File::getSeparatorString(), false, false);
    }

    const auto names = characterNames();
    // Rounds before clamping: 2.6 becomes 3 ("Hall"), and 7 is held at 4 ("Spring").
    const int index = juce::jlimit(0, names.size() - 1, static_cast<int>(std::roundf(rawCharacter)));
    // The middle dot is two UTF-8 bytes, so the literal needs fromUTF8 rather than the plain
    // constructor.
    return juce::String::fromUTF8("Synthetic \xc2\xb7 ") + names[index];
}
} // namespace kov::selvo
