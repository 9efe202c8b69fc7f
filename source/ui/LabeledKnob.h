#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kov::ui
{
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

    juce::Slider& getSlider() noexcept { return slider; }
    juce::Label& getCaption() noexcept { return caption; }

private:
    void applyCaptionStyle();

    juce::Slider slider;
    juce::Label caption;
    // Declared after the slider so that it lets go of the slider first.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LabeledKnob)
};
} // namespace kov::ui
