/*
 * Supplies the words and numbers that assistive technology gets for the editor's controls. Order
 * and texts are looked up by EditorControl, while spoken values are computed from a parameter or a
 * meter's fill. The meter functions undo the scale that meterTarget applies, so they must share
 * its meterFloorDb.
 */
#include "ui/Accessibility.h"

#include "ui/EditorGeometry.h"

#include <cmath>

namespace kov::ui
{
int focusOrder(EditorControl control)
{
    for (size_t i = 0; i < editorReadingOrder.size(); ++i)
        if (editorReadingOrder[i] == control)
            return static_cast<int>(i) + 1;
    return 0;
}

AccessibleText accessibleText(EditorControl control)
{
    switch (control)
    {
        case EditorControl::characterBox:
            return {"Character", "The kind of room the synthetic impulse response models"};
        case EditorControl::presetBox:
            // This names the five parameters the factory table sets, so a change to that table's
            // parameters needs a change here.
            return {"Preset", "Factory presets: each sets decay, tone, pre-delay, width and mix"};
        case EditorControl::bypassButton:
            return {"Bypass", "Fades the reverb out and passes the dry signal; the reverb keeps running"};
        case EditorControl::decayKnob:
            return {"Decay", "How long the reverb tail lasts, in seconds"};
        case EditorControl::toneKnob:
            return {"Tone", "How bright the reverb sounds, from dark to bright"};
        case EditorControl::predelayKnob:
            return {"Pre-delay", "The gap before the reverb starts, in milliseconds"};
        case EditorControl::widthKnob:
            return {"Width", "How wide the reverb spreads in stereo"};
        case EditorControl::mixKnob:
            return {"Mix", "How much reverb is in the output, against the dry signal"};
        case EditorControl::sourcePanel:
            return {"IR source", "The impulse response in use: a file's name or the synthetic character"};
        case EditorControl::loadButton:
            return {"Load IR", "Opens a WAV, AIFF or FLAC file to use as the impulse response"};
        case EditorControl::synthButton:
            return {"Synth", "Goes back to the synthetic impulse response of the chosen character"};
        case EditorControl::inMeter:
            return {"Input level", "Peak level of the signal coming in"};
        case EditorControl::outMeter:
            return {"Output level", "Peak level of the signal going out"};
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above; both
    // texts are then empty.
    return {};
}

juce::String spokenParameterValue(const juce::RangedAudioParameter& parameter, double value)
{
    // getText expects a normalised value from 0 to 1, whereas value arrives in the parameter's own
    // units, so it is converted first.
    const auto text = parameter.getText(parameter.convertTo0to1(static_cast<float>(value)), 0);
    const auto unit = parameter.getLabel();
    return unit.isEmpty() ? text : text + " " + unit;
}

double meterLevelDb(float displayed)
{
    // A full meter gives 0 dB and an empty one -60; a fill of 0.8 gives -60 * 0.2 = -12.
    return static_cast<double>(meterFloorDb) * (1.0 - static_cast<double>(displayed));
}

juce::String spokenMeterLevel(float displayed)
{
    // An empty fill stands for the floor and everything under it, so an exact level would be
    // misleading.
    if (displayed <= 0.0f)
        return juce::String(static_cast<int>(meterFloorDb)) + " dB or lower";
    const auto db = static_cast<int>(std::lround(meterLevelDb(displayed)));
    return juce::String(db) + " dB";
}
} // namespace kov::ui
