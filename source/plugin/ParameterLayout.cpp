/*
 * Builds the parameter set the processor's value tree is created from. Each parameter gets its
 * identifier, range, step, default and text function here, and the order of the add calls is the
 * order the host sees. The units argument affects the pre-delay's text alone.
 */
#include "plugin/ParameterLayout.h"

#include "shared/ParameterIds.h"
#include "shared/ParameterText.h"

namespace kov::selvo
{
namespace
{
constexpr const char* predelayUnit = "ms";
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout(UnitPlacement units)
{
    auto decayText = [](float value, int) { return decayValueText(value); };
    auto percentText = [](float value, int) { return percentValueText(value); };

    // Shared by tone, width and mix: 0 to 100 in steps of 0.1, linear. The attributes copy the
    // text function, so nothing refers to these locals after the return.
    auto percentParameter = [&percentText](const char* id, const char* name, float defaultValue)
    {
        return std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{id, 1}, name, juce::NormalisableRange<float>(0.0f, 100.0f, 0.1f, 1.0f),
            defaultValue, juce::AudioParameterFloatAttributes().withStringFromValueFunction(percentText));
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The value is an index into the names, so reordering them would change what saved states
    // select.
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{ParamID::character, 1},
                                                            "Character", characterNames(), 0));

    // The skew of 0.5 gives low values more of the travel: halfway is 0.2 + 5.8 * 0.25 = 1.65, not
    // 3.1.
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{ParamID::decay, 1}, "Decay",
        juce::NormalisableRange<float>(0.2f, 6.0f, 0.01f, 0.5f), 1.8f,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction(decayText)));

    layout.add(percentParameter(ParamID::tone, "Tone", 55.0f));

    // The pre-delay has the framework's value text ("12.0": one decimal, as its 0.1 ms step gives) and the
    // label "ms"; with the unit in the text as well, the same number followed by " ms".
    auto predelayAttributes = juce::AudioParameterFloatAttributes().withLabel(predelayUnit);
    // The with... calls return a modified copy, so the result must be assigned back.
    if (units == UnitPlacement::labelAndValueText)
        predelayAttributes = predelayAttributes.withStringFromValueFunction(
            [](float value, int) { return juce::String(value, 1) + " " + predelayUnit; });
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{ParamID::predelay, 1}, "Pre-Delay",
        juce::NormalisableRange<float>(0.0f, maxPreDelayMilliseconds, 0.1f, 1.0f), 12.0f,
        predelayAttributes));

    layout.add(percentParameter(ParamID::width, "Width", 100.0f));
    layout.add(percentParameter(ParamID::mix, "Mix", 35.0f));

    layout.add(
        std::make_unique<juce::AudioParameterBool>(juce::ParameterID{ParamID::bypass, 1}, "Bypass", false));

    return layout;
}
} // namespace kov::selvo
