#pragma once

#include "ui/KovLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kov::ui
{
// The knob of a LabeledKnob: a rotary slider that takes keyboard focus. The arrow keys move it by the
// parameter's step (JUCE's own handling), Home and End take it to the ends of its range, and a screen
// reader hears its value in the parameter's words, with the unit.
class KnobSlider : public KeyboardFocusable<juce::Slider>
{
public:
    KnobSlider();

    // The parameter whose value text and unit the knob speaks (none: the slider's own text).
    void setSpokenParameter(const juce::RangedAudioParameter* parameter) noexcept { spoken = parameter; }
    juce::String getSpokenValue(double value);

    bool keyPressed(const juce::KeyPress& key) override;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    const juce::RangedAudioParameter* spoken = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KnobSlider)
};

// A caption above a rotary knob with an editable value box, bound to one parameter of the tree.
class LabeledKnob : public juce::Component
{
public:
    // When the tree has no parameter with this ID, the knob is shown but controls nothing.
    LabeledKnob(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                const juce::String& captionText);
    ~LabeledKnob() override;

    void resized() override;
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

    KnobSlider& getSlider() noexcept { return slider; }
    juce::Label& getCaption() noexcept { return caption; }

private:
    // Only the slider inside speaks for the knob.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return createIgnoredAccessibilityHandler(*this);
    }

    void applyCaptionStyle();

    KnobSlider slider;
    juce::Label caption;
    // Declared after the slider so that it lets go of the slider first.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LabeledKnob)
};
} // namespace kov::ui
