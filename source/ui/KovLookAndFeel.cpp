/*
 * Colours the editor's controls from the shared palette, draws the rotary knob and decides which
 * focused control gets an outline. The constructor fills the colour table that the inherited V4
 * drawing reads, while the knob is painted here from knobGeometry. For focus, noteFocusCause
 * stores a flag among the control's own properties and createFocusOutlineForComponent reads it
 * back through isFocusedFromKeyboard, so the cause has to be noted before JUCE asks for the
 * outline.
 */
#include "ui/KovLookAndFeel.h"

#include "ui/EditorGeometry.h"
#include "ui/Palette.h"

namespace kov::ui
{
namespace
{
const juce::Identifier focusFromKeyboardProperty{"kovFocusFromKeyboard"};

struct FocusOutlineLook : juce::FocusOutline::OutlineWindowProperties
{
    juce::Rectangle<int> getOutlineBounds(juce::Component& control) override
    {
        // JUCE wants the outline's bounds in screen coordinates, not relative to the control's
        // parent.
        return control.getScreenBounds();
    }

    void drawOutline(juce::Graphics& g, int width, int height) override
    {
        // A stroke is centred on its path, so the 2-pixel line needs an inset of 1 to stay whole:
        // in a 100 by 30 window the path is 98 by 28 and the line's outer edge reaches 100 by 30.
        const auto area = juce::Rectangle<int>(width, height).toFloat().reduced(1.0f);
        g.setColour(palette().accent);
        g.drawRoundedRectangle(area, 4.0f, 2.0f);
    }
};
} // namespace

void noteFocusCause(juce::Component& control, juce::Component::FocusChangeType cause)
{
    // Written for every cause, so a click after a Tab overwrites true with false.
    control.getProperties().set(focusFromKeyboardProperty, cause == juce::Component::focusChangedByTabKey);
}

bool isFocusedFromKeyboard(const juce::Component& control)
{
    // Passing false leaves out focus held by a child component. A control whose cause was never
    // noted counts as not focused from the keyboard.
    return control.hasKeyboardFocus(false) &&
           static_cast<bool>(control.getProperties().getWithDefault(focusFromKeyboardProperty, false));
}

KovLookAndFeel::KovLookAndFeel()
{
    const auto& p = palette();
    setColour(juce::ResizableWindow::backgroundColourId, p.background);
    setColour(juce::Slider::textBoxTextColourId, p.text);
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour(juce::Label::textColourId, p.text);
    setColour(juce::ComboBox::backgroundColourId, p.background);
    setColour(juce::ComboBox::textColourId, p.text);
    setColour(juce::ComboBox::outlineColourId, p.outline);
    setColour(juce::ComboBox::arrowColourId, p.accent);
    setColour(juce::PopupMenu::backgroundColourId, p.panel);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, p.accent.withAlpha(0.25f));
    setColour(juce::TextButton::buttonColourId, p.panel);
    setColour(juce::TextButton::buttonOnColourId, p.accent);
    setColour(juce::TextButton::textColourOffId, p.textMuted);
    setColour(juce::TextButton::textColourOnId, p.background);
}

void KovLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                      float sliderPosProportional, float rotaryStartAngle,
                                      float rotaryEndAngle, juce::Slider&)
{
    const auto& p = palette();
    const auto knob = knobGeometry(x, y, width, height, sliderPosProportional, rotaryStartAngle,
                                   rotaryEndAngle, p.knobArcThickness);
    const juce::PathStrokeType stroke(knob.lineWidth, juce::PathStrokeType::curved,
                                      juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc(knob.centreX, knob.centreY, knob.arcRadius, knob.arcRadius, 0.0f, rotaryStartAngle,
                        rotaryEndAngle, true);
    g.setColour(p.track);
    g.strokePath(track, stroke);

    juce::Path value;
    value.addCentredArc(knob.centreX, knob.centreY, knob.arcRadius, knob.arcRadius, 0.0f, rotaryStartAngle,
                        knob.toAngle, true);
    // The wide, faint pass goes first, so that the solid arc covers its middle and leaves a glow
    // on both sides. The uint8 cast selects the 0 to 255 alpha overload: 0x40 is 64, about a
    // quarter opaque.
    g.setColour(p.accent.withAlpha(static_cast<juce::uint8>(0x40)));
    g.strokePath(value, juce::PathStrokeType(knob.lineWidth * 2.0f, juce::PathStrokeType::curved,
                                             juce::PathStrokeType::rounded));
    g.setColour(p.accent);
    g.strokePath(value, stroke);

    const juce::Rectangle<float> body(knob.centreX - knob.bodyRadius, knob.centreY - knob.bodyRadius,
                                      knob.bodyRadius * 2.0f, knob.bodyRadius * 2.0f);
    g.setColour(p.knobBody.brighter(0.1f));
    g.fillEllipse(body);
    g.setColour(p.outline);
    g.drawEllipse(body, 1.0f);

    const auto bar = knob.pointerBar();
    juce::Path pointer;
    pointer.addRoundedRectangle(bar.getX(), bar.getY(), bar.getWidth(), bar.getHeight(),
                                knob.pointerCornerSize(), knob.pointerCornerSize(), true, true, true, true);
    // The rotation turns about the origin, so it must come before the move to the knob's centre.
    // The angle is the one where the value arc ends, which keeps the pointer and the arc in step.
    pointer.applyTransform(
        juce::AffineTransform::rotation(knob.toAngle).translated(knob.centreX, knob.centreY));
    g.setColour(p.accentLight);
    g.fillPath(pointer);
}
juce::Label* KovLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    auto* box = juce::LookAndFeel_V4::createSliderTextBox(slider);
    box->setAccessible(false);
    return box;
}

// Called by JUCE after every focus change, for the newly focused control.
std::unique_ptr<juce::FocusOutline> KovLookAndFeel::createFocusOutlineForComponent(juce::Component& control)
{
    if (!isFocusedFromKeyboard(control))
        return nullptr;
    return std::make_unique<juce::FocusOutline>(std::make_unique<FocusOutlineLook>());
}
} // namespace kov::ui
