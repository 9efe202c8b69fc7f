#include "ui/LabeledKnob.h"

#include "ui/Accessibility.h"
#include "ui/EditorGeometry.h"
#include "ui/Palette.h"

namespace kov::ui
{
namespace
{
// JUCE's slider handler, with the value spoken through the knob's parameter.
class KnobAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    explicit KnobAccessibilityHandler(KnobSlider& knobToWrap)
        : juce::AccessibilityHandler(knobToWrap, juce::AccessibilityRole::slider,
                                     juce::AccessibilityActions{},
                                     {std::make_unique<ValueInterface>(knobToWrap)})
    {
    }

private:
    class ValueInterface : public juce::AccessibilityValueInterface
    {
    public:
        explicit ValueInterface(KnobSlider& knobToWrap) : knob(knobToWrap) {}

        bool isReadOnly() const override { return false; }
        double getCurrentValue() const override { return knob.getValue(); }

        void setValue(double newValue) override
        {
            const juce::Slider::ScopedDragNotification gesture(knob);
            knob.setValue(newValue, juce::sendNotificationSync);
        }

        juce::String getCurrentValueAsString() const override { return knob.getSpokenValue(knob.getValue()); }
        void setValueAsString(const juce::String& newValue) override
        {
            setValue(knob.getValueFromText(newValue));
        }

        AccessibleValueRange getRange() const override
        {
            return {{knob.getMinimum(), knob.getMaximum()}, knob.getInterval()};
        }

    private:
        KnobSlider& knob;
    };
};
} // namespace

KnobSlider::KnobSlider()
{
    setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle(juce::Slider::TextBoxBelow, false, 72, 16);
    // One stop for the Tab key: the editable value box inside is left out of the editor's order.
    setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
}

juce::String KnobSlider::getSpokenValue(double value)
{
    return spoken != nullptr ? spokenParameterValue(*spoken, value) : getTextFromValue(value);
}

bool KnobSlider::keyPressed(const juce::KeyPress& key)
{
    if (!key.getModifiers().isAnyModifierKeyDown())
    {
        if (key.isKeyCode(juce::KeyPress::homeKey))
        {
            setValue(getMinimum(), juce::sendNotificationSync);
            return true;
        }
        if (key.isKeyCode(juce::KeyPress::endKey))
        {
            setValue(getMaximum(), juce::sendNotificationSync);
            return true;
        }
    }
    return juce::Slider::keyPressed(key);
}

std::unique_ptr<juce::AccessibilityHandler> KnobSlider::createAccessibilityHandler()
{
    return std::make_unique<KnobAccessibilityHandler>(*this);
}

LabeledKnob::LabeledKnob(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                         const juce::String& captionText)
{
    addAndMakeVisible(slider);

    caption.setText(captionText, juce::dontSendNotification);
    caption.setJustificationType(juce::Justification::centred);
    applyCaptionStyle();
    // The knob's accessible title says what the caption says.
    caption.setAccessible(false);
    addAndMakeVisible(caption);

    if (auto* parameter = state.getParameter(parameterId))
    {
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
            state, parameterId, slider);
        slider.setSpokenParameter(parameter);
    }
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
