#pragma once

// The arithmetic behind the editor's components, as plain functions: layout rectangles, meter
// ballistics and geometry, and the rotary knob's geometry. The components call these; tests call them
// without a display.

#include "plugin/MeterLevels.h"
#include "ui/Palette.h"

namespace kov::ui
{
//==============================================================================
// Editor window

inline constexpr int editorWidth = 720;
inline constexpr int editorHeight = 470;

// Where every child of the editor goes, the source panel's rectangle, and the painted title's three lines
// ("KOV" over "SELVO" over the tagline) in the header's left strip, clipped to the window.
struct EditorLayout
{
    juce::Rectangle<int> kovText, selvoText, taglineText;
    juce::Rectangle<int> bypassButton, presetBox, characterBox;
    juce::Rectangle<int> inMeter, outMeter;
    juce::Rectangle<int> decayKnob, toneKnob, predelayKnob, widthKnob, mixKnob;
    juce::Rectangle<int> loadButton, synthButton;
    juce::Rectangle<int> irSourceArea;
};

// The layout for an editor of these bounds. At any size nothing gets a negative width or height: the
// decay strip is never taller than what is left above the knob row's 140 pixels (nor shorter than 0),
// and the decay knob is never wider than its strip.
EditorLayout layoutEditor(juce::Rectangle<int> bounds);

// The source panel's caption ("IR SOURCE") and source line, inside irSourceArea.
struct SourcePanelLayout
{
    juce::Rectangle<int> caption, sourceLine;
};

SourcePanelLayout layoutSourcePanel(juce::Rectangle<int> irSourceArea);

//==============================================================================
// Level meter

inline constexpr float meterFloorDb = -60.0f;
inline constexpr float meterReleaseFactor = 0.2f; // share of the remaining fall covered per tick
inline constexpr float meterHotThreshold = 0.92f; // fills above this show the hot colour

// The fill (0 to 1) a linear peak asks for: 0 dBFS is full, -60 dBFS and below (and silence) empty.
float meterTarget(float peak);

// One tick of the ballistics: instant rise, fall by a fifth of the remaining distance.
float meterStep(float displayed, float target);

// The bar colour for a meter of this kind at this fill.
const juce::Colour& meterBarColour(const Palette& colours, selvo::MeterKind kind, float displayed);

struct MeterGeometry
{
    juce::Rectangle<float> caption; // the strip under the bar
    juce::Rectangle<float> trough;  // the bar's background
    juce::Rectangle<float> fill;    // the bar, growing upwards from the trough's bottom
};

MeterGeometry meterGeometry(float width, float height, float displayed);

//==============================================================================
// Rotary knob

struct KnobGeometry
{
    float centreX = 0, centreY = 0;
    float radius = 0;
    float toAngle = 0; // the value's angle, radians clockwise from twelve o'clock
    float lineWidth = 0;
    float arcRadius = 0;
    float bodyRadius = 0;
    float pointerLength = 0;
    float pointerWidth = 0;

    // The pointer bar before rotation, pointing straight up from the origin.
    juce::Rectangle<float> pointerBar() const;
    float pointerCornerSize() const { return lineWidth * 0.32f; }
};

KnobGeometry knobGeometry(int x, int y, int width, int height, float position, float startAngle,
                          float endAngle, float arcThickness);

// A labelled knob's caption strip on top (16 high, less if the knob is lower) and the slider below it.
struct LabeledKnobLayout
{
    juce::Rectangle<int> caption, slider;
};

LabeledKnobLayout layoutLabeledKnob(int width, int height);
} // namespace kov::ui
