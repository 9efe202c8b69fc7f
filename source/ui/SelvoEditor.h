#pragma once

#include "plugin/SelvoProcessor.h"
#include "ui/Accessibility.h"
#include "ui/KovLookAndFeel.h"
#include "ui/LabeledKnob.h"
#include "ui/MeterComponent.h"
#include "ui/SelectorBox.h"
#include "ui/SourcePanelReadout.h"

#include <memory>

// The plug-in's window: a fixed 720 x 470 panel with the header, the selectors and BYPASS toggle, the five
// knobs, the two meters and the impulse-response source panel with "LOAD IR…" and "SYNTH". Every control
// is bound to the processor's parameters or operations; the editor keeps no audio state of its own.
//
// A WAV, AIFF or FLAC file dropped on the window loads as "LOAD IR…" loads it (the rule for which drops are
// taken is in ui/ImpulseResponseDrop.h); while such a file is dragged over the window, it and the source
// panel are outlined in the accent colour. The preset box follows the program however it changes: from the
// box itself, from the host, or from a restored session.
//
// Every control and read-out has an accessible title and description (ui/Accessibility.h), and the Tab key
// and a screen reader visit them in the order laid out there; the editor is the keyboard focus container.
//
// The declaration order matters: the look and feel outlives every child, and each attachment goes before
// the control it binds.
namespace kov::ui
{
class SelvoEditor : public juce::AudioProcessorEditor,
                    public juce::Timer,
                    public juce::FileDragAndDropTarget,
                    public juce::AudioProcessorListener,
                    public juce::AsyncUpdater
{
public:
    explicit SelvoEditor(selvo::SelvoProcessor& processorToEdit);
    ~SelvoEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Files dragged over and dropped on the window.
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    // Whether the window shows that it will take the file being dragged over it.
    bool isShowingFileDrop() const { return showingFileDrop; }

    // Program changes, whoever makes them (any thread; the preset box is updated on the message thread).
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void handleAsyncUpdate() override;

    // What the file chooser's result callback does with the chosen file: loads it when it names an
    // existing file, otherwise (cancelled dialog, folder, vanished file) nothing.
    void impulseResponseFileChosen(const juce::File& result);

    // The component that carries the control's accessible title (for a knob, its slider).
    juce::Component& getControl(EditorControl control);

private:
    void refreshPresetList();
    void showCurrentProgram();
    void openFileChooser();
    void applyAccessibility();

    selvo::SelvoProcessor& processorRef;
    KovLookAndFeel lookAndFeel;

    std::unique_ptr<LabeledKnob> decayKnob;
    std::unique_ptr<LabeledKnob> toneKnob;
    std::unique_ptr<LabeledKnob> predelayKnob;
    std::unique_ptr<LabeledKnob> widthKnob;
    std::unique_ptr<LabeledKnob> mixKnob;

    SelectorBox presetBox;
    SelectorBox characterBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> characterAttachment;

    KeyboardFocusable<juce::TextButton> bypassButton{"BYPASS"};
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;

    KeyboardFocusable<juce::TextButton> loadButton;
    KeyboardFocusable<juce::TextButton> synthButton{"SYNTH"};
    std::unique_ptr<juce::FileChooser> fileChooser;

    juce::Rectangle<int> irSourceArea;

    MeterComponent inMeter;
    MeterComponent outMeter;

    SourcePanelReadout sourcePanel;

    bool showingFileDrop = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SelvoEditor)
};
} // namespace kov::ui
