#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

namespace kov::ui
{
// The editor's look: JUCE's dark V4 scheme recoloured from the palette, and its own rotary knob. A control
// that the Tab key focuses gets an accent outline; one focused by a click or from code gets none.
class KovLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KovLookAndFeel();

    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    // The knob itself speaks its value, so its value box stays out of the accessibility tree.
    juce::Label* createSliderTextBox(juce::Slider& slider) override;

    std::unique_ptr<juce::FocusOutline> createFocusOutlineForComponent(juce::Component& control) override;
};

// How the control got the keyboard focus last, kept with the control for its outline.
void noteFocusCause(juce::Component& control, juce::Component::FocusChangeType cause);
bool isFocusedFromKeyboard(const juce::Component& control);

// A control that takes keyboard focus and shows the outline when the keyboard gives it the focus.
template <typename Control> class KeyboardFocusable : public Control
{
public:
    template <typename... Args>
    explicit KeyboardFocusable(Args&&... args) : Control(std::forward<Args>(args)...)
    {
        this->setWantsKeyboardFocus(true);
        this->setHasFocusOutline(true);
    }

    void focusGained(juce::Component::FocusChangeType cause) override
    {
        noteFocusCause(*this, cause);
        Control::focusGained(cause);
    }
};
} // namespace kov::ui
