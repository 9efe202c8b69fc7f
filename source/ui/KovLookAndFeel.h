#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kov::ui
{
// The editor's look: JUCE's dark V4 scheme recoloured from the palette, and its own rotary knob.
class KovLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KovLookAndFeel();

    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
};
} // namespace kov::ui
