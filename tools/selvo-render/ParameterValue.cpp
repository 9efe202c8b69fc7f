/*
 * Translates between what a user types and the normalised value a hosted parameter takes. shapeOf
 * probes the parameter through its own texts, and whether it fills in choices or end texts decides
 * which branch parseParameterValue follows. A refused text leaves the normalised value at 0, so
 * the error has to be checked first.
 */
#include "ParameterValue.h"

#include "CommandLine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace kov::selvo::render
{
namespace
{
// Stepped parameters with more values than this are treated as continuous.
constexpr int maxListedSteps = 64;

juce::String withLabel(const juce::String& text, const juce::String& label)
{
    return label.isEmpty() ? text : text + " " + label;
}
} // namespace

ParameterValue parseParameterValue(const ParameterShape& shape, const juce::String& text,
                                   const std::function<float(const juce::String&)>& textToNormalised)
{
    ParameterValue result;
    const auto value = text.trim();

    if (!shape.choices.isEmpty())
    {
        const int last = shape.choices.size() - 1;
        const auto describeChoices = [&]
        { return shape.choices.joinIntoString(", ") + " or 0 to " + juce::String(last); };

        // Texts are matched before indices, so with the choices 2, 4 and 8 the input "2" selects
        // the first one, not the third.
        int index = shape.choices.indexOf(value, true);
        if (index < 0)
        {
            const auto number = parseNumber(value);
            // Only whole numbers can be an index; 1.5 is refused rather than rounded.
            if (!number || std::floor(*number) != *number)
            {
                result.error = shape.id + ": '" + value + "' is not one of " + describeChoices();
                return result;
            }
            if (*number < 0.0 || *number > last)
            {
                result.error = shape.id + ": " + value + " is out of range (0 to " + juce::String(last) + ")";
                return result;
            }
            index = static_cast<int>(*number);
        }
        // Of three choices, index 1 gives 0.5. A single choice has no span to divide by and gives
        // 0.
        result.normalised = last > 0 ? static_cast<float>(index) / static_cast<float>(last) : 0.0f;
        return result;
    }

    const auto number = parseNumber(value);
    if (!number)
    {
        result.error = shape.id + ": '" + value + "' is not a number";
        return result;
    }

    // Reads the leading number and ignores a unit after it, so "0.20 s" gives 0.2. The limits are
    // therefore as coarse as the displayed texts.
    const double low = shape.minText.getDoubleValue();
    const double high = shape.maxText.getDoubleValue();
    // The ends are ordered here because a parameter's displayed number may fall as its normalised
    // value rises.
    if (*number < juce::jmin(low, high) || *number > juce::jmax(low, high))
    {
        result.error = shape.id + ": " + value + " is out of range (" +
                       withLabel(shape.minText, shape.label) + " to " +
                       withLabel(shape.maxText, shape.label) + ")";
        return result;
    }

    // The parsed number serves only the range check; the plug-in converts the text itself, so its
    // own scaling applies.
    result.normalised = juce::jlimit(0.0f, 1.0f, textToNormalised(value));
    return result;
}

ParameterShape shapeOf(const juce::AudioProcessorParameter& parameter, const juce::String& id)
{
    ParameterShape shape;
    shape.id = id;
    shape.label = parameter.getLabel();

    const int steps = parameter.getNumSteps();
    // Two steps at least, since the spacing below divides by steps - 1. That spacing matches the
    // index conversion in parseParameterValue, so a listed text leads back to the value it was
    // read from.
    if (parameter.isDiscrete() && steps >= 2 && steps <= maxListedSteps)
    {
        for (int i = 0; i < steps; ++i)
            shape.choices.add(parameter.getText(static_cast<float>(i) / static_cast<float>(steps - 1), 128));
    }
    else
    {
        shape.minText = parameter.getText(0.0f, 128);
        shape.maxText = parameter.getText(1.0f, 128);
    }
    return shape;
}
} // namespace kov::selvo::render
