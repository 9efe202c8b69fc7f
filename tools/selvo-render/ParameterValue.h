#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace juce
{
class AudioProcessorParameter;
}

namespace kov::selvo::render
{
// What a host can learn about a parameter without knowing the plug-in: the texts of a stepped parameter's
// values in order (a choice or a switch), or the texts at the two ends of a continuous one.
struct ParameterShape
{
    juce::String id;
    juce::StringArray choices; // empty for a continuous parameter
    juce::String minText;      // continuous: the text at normalised 0, e.g. "0.20 s"
    juce::String maxText;      // continuous: the text at normalised 1, e.g. "6.00 s"
    juce::String label;        // unit label the host shows next to the value, e.g. "ms"
};

struct ParameterValue
{
    float normalised = 0.0f;
    juce::String error; // empty when the text was accepted
};

// Turns a --set value into the normalised value the host sends. A stepped parameter takes one of its
// value texts (any case) or its index; a continuous one takes a plain number within the range its end
// texts show, converted by textToNormalised (the plug-in's own text conversion).
ParameterValue parseParameterValue(const ParameterShape& shape, const juce::String& text,
                                   const std::function<float(const juce::String&)>& textToNormalised);

// The shape of a hosted parameter, read through the host interface.
ParameterShape shapeOf(const juce::AudioProcessorParameter& parameter, const juce::String& id);
} // namespace kov::selvo::render
