#include "ui/LabeledKnob.h"

#include "ui/EditorGeometry.h"
#include "ui/Palette.h"

namespace kov::ui
{
LabeledKnob::LabeledKnob(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                         const juce::String& captionText)
{
    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 72, 16);
    addAndMakeVisible(slider);

    caption.setText(captionText, juce::dontSendNotification);
    caption.setJustificationType(juce::Justification::centred);
    applyCaptionStyle();
    addAndMakeVisible(caption);

    if (state.getParameter(parameterId) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
            state, parameterId, slider);
}

LabeledKnob::~LabeledKnob() = default;

void LabeledKnob::resized()
{
    const auto layout = layoutLabeledKnob(getWidth(), getHeight());
    caption.setBounds(layout.caption);
    slider.setBounds(layout.slider);
}

void LabeledKnob::lookAndFeelChanged()
{
    applyCaptionStyle();
}

// The slider copies its value box's colours from the look and feel when it makes the box, and JUCE tells
// no component about the look and feel it starts inheriting when it joins a parent. The knob is made
// before the editor adopts it, so without this its value box would keep the default look's outline and
// text colours.
void LabeledKnob::parentHierarchyChanged()
{
    sendLookAndFeelChange();
}

void LabeledKnob::applyCaptionStyle()
{
    caption.setFont(monoFont(palette().captionFontSize));
    caption.setColour(juce::Label::textColourId, palette().textMuted);
}
} // namespace kov::ui
