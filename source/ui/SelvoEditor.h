#pragma once

#include "plugin/SelvoProcessor.h"
#include "ui/KovLookAndFeel.h"
#include "ui/LabeledKnob.h"
#include "ui/MeterComponent.h"

#include <memory>

// The plug-in's window: a fixed 720 x 470 panel with the header, the selectors and BYPASS toggle, the five
// knobs, the two meters and the impulse-response source panel with "LOAD IR…" and "SYNTH". Every control
// is bound to the processor's parameters or operations; the editor keeps no audio state of its own.
//
// The declaration order matters: the look and feel outlives every child, and each attachment goes before
// the control it binds.
namespace kov::ui
{
class SelvoEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit SelvoEditor(selvo::SelvoProcessor& processorToEdit);
    ~SelvoEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // What the file chooser's result callback does with the chosen file: loads it when it names an
    // existing file, otherwise (cancelled dialog, folder, vanished file) nothing.
    void impulseResponseFileChosen(const juce::File& result);

    selvo::SelvoProcessor& processor;
    KovLookAndFeel lookAndFeel;

    std::unique_ptr<LabeledKnob> decayKnob;
    std::unique_ptr<LabeledKnob> toneKnob;
    std::unique_ptr<LabeledKnob> predelayKnob;
    std::unique_ptr<LabeledKnob> widthKnob;
    std::unique_ptr<LabeledKnob> mixKnob;

    juce::ComboBox presetBox;
    juce::ComboBox characterBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> characterAttachment;

    juce::TextButton bypassButton{"BYPASS"};
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;

    juce::TextButton loadButton;
    juce::TextButton synthButton{"SYNTH"};
    std::unique_ptr<juce::FileChooser> fileChooser;

    juce::Rectangle<int> irSourceArea;

    MeterComponent inMeter;
    MeterComponent outMeter;

private:
    void refreshPresetList();
    void openFileChooser();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SelvoEditor)
};
} // namespace kov::ui
