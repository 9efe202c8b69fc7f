#pragma once

#include "AudioChecks.h"
#include "plugin/SelvoProcessor.h"
#include "ui/SelvoEditor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace kov::selvo::test
{
using kov::ui::SelvoEditor;

// Sets a parameter in its own units through the host-notifying path, as automation would.
void setParameter(SelvoProcessor& processor, const juce::String& id, float value);

// A parameter's value in its own units, as the audio thread reads it.
float parameterValue(const SelvoProcessor& processor, const char* id);

// Processes silent blocks until the engine reports an impulse response of at least minSize samples
// (or any when minSize is 0), up to a bounded number of blocks. Returns whether it became active.
bool waitForImpulseResponse(SelvoProcessor& processor, int blockSize, int minSize = 1);

// Processes blocks of silence until pending is satisfied or the wait times out (bounded).
bool processUntil(SelvoProcessor& processor, int blockSize, const std::function<bool()>& done,
                  int maxMilliseconds = 5000);

// Waits (bounded) until the engine's loader has built every response asked for so far.
void waitForPendingBuilds(SelvoProcessor& processor);

// Runs the message loop for a while so asynchronous callbacks arrive.
void runMessageLoop(int milliseconds);

// Writes a WAV, AIFF or FLAC file with the given channels (format chosen by the file's extension).
bool writeAudioFile(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                    int bitsPerSample = 24);

// An exponentially decaying noise burst: what a recorded room response looks like.
juce::AudioBuffer<float> decayingNoise(int channels, int length, int seed);

// Renders input through processor in blocks of blockSize and returns the output.
juce::AudioBuffer<float> processInBlocks(SelvoProcessor& processor, const juce::AudioBuffer<float>& input,
                                         int blockSize);

// A processor that counts its synthetic builds since the last resetRebuilds().
struct CountingProcessor : SelvoProcessor
{
    int rebuilds() const { return static_cast<int>(getImpulseResponseSource().getBuildCount() - base); }
    void resetRebuilds() { base = getImpulseResponseSource().getBuildCount(); }
    uint32_t base = 0;
};

// Hosts delete an editor after telling the processor; so do the tests.
struct EditorCloser
{
    void operator()(SelvoEditor* editor) const
    {
        editor->processor.editorBeingDeleted(editor);
        delete editor;
    }
};
using EditorPtr = std::unique_ptr<SelvoEditor, EditorCloser>;

// The processor's editor, created as a host does.
EditorPtr openEditor(SelvoProcessor& processor);

// An editor's control as a user or a screen reader meets it: the component that carries its accessible
// title, as the JUCE control it is (juce::ComboBox, juce::Button, kov::ui::KnobSlider for a knob). A wrong
// type throws std::bad_cast, which fails the test.
template <typename Control> Control& control(SelvoEditor& editor, kov::ui::EditorControl which)
{
    return dynamic_cast<Control&>(editor.getControl(which));
}

// The editor's own child that holds the control: a knob's LabeledKnob, otherwise the control itself.
juce::Component& placedControl(SelvoEditor& editor, kov::ui::EditorControl which);

// A fresh folder under the system's temporary folder, removed when the object goes.
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    juce::File file(const juce::String& name) const { return folder.getChildFile(name); }
    juce::File folder;
};
} // namespace kov::selvo::test
