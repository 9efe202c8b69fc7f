#pragma once

// What the editor tells a screen reader and the keyboard, as plain data and functions: each control's
// accessible title and description, the order the focus moves in, and the spoken texts of values. The
// editor applies them; tests read them without a window.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace kov::ui
{
// The editor's controls and read-outs, in the order a screen reader or the Tab key visits them: the
// selectors and BYPASS in the header, the knobs from the large one left to right, the source panel with
// "LOAD IR…" and "SYNTH", then the meters. The Tab key skips the source panel and the meters, which only
// show.
enum class EditorControl
{
    characterBox,
    presetBox,
    bypassButton,
    decayKnob,
    toneKnob,
    predelayKnob,
    widthKnob,
    mixKnob,
    sourcePanel,
    loadButton,
    synthButton,
    inMeter,
    outMeter
};

inline constexpr std::array<EditorControl, 13> editorReadingOrder{
    EditorControl::characterBox, EditorControl::presetBox,   EditorControl::bypassButton,
    EditorControl::decayKnob,    EditorControl::toneKnob,    EditorControl::predelayKnob,
    EditorControl::widthKnob,    EditorControl::mixKnob,     EditorControl::sourcePanel,
    EditorControl::loadButton,   EditorControl::synthButton, EditorControl::inMeter,
    EditorControl::outMeter};

// The control's explicit focus order: its place in editorReadingOrder, from 1.
int focusOrder(EditorControl control);

struct AccessibleText
{
    juce::String title, description;
};

AccessibleText accessibleText(EditorControl control);

// A knob's value as a screen reader says it: the parameter's own value text, followed by the parameter's
// unit label when it has one ("1.80 s", "55 %", "12.0 ms").
juce::String spokenParameterValue(const juce::RangedAudioParameter& parameter, double value);

// A meter's peak level in decibels, from its displayed fill (0 to 1 over the meter's 60 dB scale).
double meterLevelDb(float displayed);

// The level as spoken: "-12 dB" to the nearest decibel, "-60 dB or lower" for an empty meter.
juce::String spokenMeterLevel(float displayed);
} // namespace kov::ui
