/*
 * Gives the tests common ways to set parameters, wait for background work, write audio files,
 * render blocks and handle editors. Waiting takes three forms: processing silence until a
 * condition holds, asking the engine to finish its pending loads, and dispatching JUCE messages
 * for a set time. The helpers that process blocks do not prepare the processor, so the caller must
 * have done so.
 */
#include "TestHelpers.h"

#include "EngineAccess.h"

#include "SystemMessageQueue.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kov::selvo;

namespace kov::selvo::test
{
// The host-facing call takes a normalised 0 to 1 value, hence the conversion. The id must name an
// existing parameter.
void setParameter(SelvoProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.getParameterTree().getParameter(id);
    jassert(parameter != nullptr);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

float parameterValue(const SelvoProcessor& processor, const char* id)
{
    return processor.getParameterTree().getRawParameterValue(id)->load();
}

bool processUntil(SelvoProcessor& processor, int blockSize, const std::function<bool()>& done,
                  int maxMilliseconds)
{
    juce::AudioBuffer<float> block(juce::jmax(1, processor.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // The condition is tested before the clock, so one that already holds costs no block, and one
    // met by the last block still counts as success.
    while (!done())
    {
        if (juce::Time::getMillisecondCounterHiRes() - start > maxMilliseconds)
            return false;
        block.clear();
        processor.processBlock(block, midi);
        // Leaves the loader thread time to work between blocks.
        juce::Thread::sleep(1);
    }
    return true;
}

// A minSize of 0 is raised to 1, so a length of 0 never passes as an active response.
bool waitForImpulseResponse(SelvoProcessor& processor, int blockSize, int minSize)
{
    return processUntil(processor, blockSize,
                        [&] { return processor.getImpulseResponseLength() >= juce::jmax(1, minSize); });
}

void waitForPendingBuilds(SelvoProcessor& processor)
{
    EngineAccess::of(processor).waitForPendingLoads(10000);
}

void runMessageLoop(int milliseconds)
{
    // The plug-in's code is built without modal loops, so drive JUCE's queue directly.
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    // The time is checked between messages only, so a slow callback can overrun the limit.
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

bool writeAudioFile(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                    int bitsPerSample)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension(file.getFileExtension());
    if (format == nullptr)
        return false;

    // JUCE's file stream appends to an existing file, so the old one has to go first.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream>(file);
    // No writer is made if the format rejects the rate, channel count or bit depth; the stream
    // then still belongs to this function, which frees it.
    std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(
        stream.get(), sampleRate, static_cast<unsigned int>(audio.getNumChannels()), bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> processInBlocks(SelvoProcessor& processor, const juce::AudioBuffer<float>& input,
                                         int blockSize)
{
    juce::AudioBuffer<float> output(input.getNumChannels(), input.getNumSamples());
    juce::AudioBuffer<float> block(input.getNumChannels(), blockSize);
    juce::MidiBuffer midi;
    // The last block may be shorter: 1000 samples in blocks of 256 end with one of 232. blockSize
    // must be positive or the loop never advances. Output stops with the input, so any tail beyond
    // it is not rendered.
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin(blockSize, input.getNumSamples() - start);
        block.setSize(input.getNumChannels(), n, false, false, true);
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            block.copyFrom(ch, 0, input, ch, start, n);
        processor.processBlock(block, midi);
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            output.copyFrom(ch, start, block, ch, 0, n);
    }
    return output;
}

EditorPtr openEditor(SelvoProcessor& processor)
{
    auto* editor = dynamic_cast<SelvoEditor*>(processor.createEditorIfNeeded());
    // Without an editor of the expected type the test is marked as failed and an empty pointer
    // returned.
    EXPECT_NE(editor, nullptr);
    return EditorPtr(editor);
}

juce::Component& placedControl(SelvoEditor& editor, kov::ui::EditorControl which)
{
    // Climbs until the parent is the editor itself; a control outside any editor yields its
    // topmost ancestor.
    auto* placed = &editor.getControl(which);
    while (placed->getParentComponent() != nullptr && placed->getParentComponent() != &editor)
        placed = placed->getParentComponent();
    return *placed;
}

juce::AudioBuffer<float> decayingNoise(int channels, int length, int seed)
{
    juce::AudioBuffer<float> buffer(channels, length);
    // One generator runs through all channels, so they differ from each other, yet the same seed
    // repeats the whole buffer. The envelope falls to about exp(-7), or 0.0009, by the end,
    // roughly 60 dB down.
    juce::Random random(seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample(ch, i,
                             0.5f * (random.nextFloat() - 0.5f) * std::exp(-7.0f * (float)i / (float)length));
    return buffer;
}

// A name of its own: test programs run side by side (ctest -j, other checkouts) would otherwise pick the same
// free name at once and share, and delete, one folder.
TempFolder::TempFolder()
    : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                 .getNonexistentChildFile("selvo-test-" + juce::Uuid().toString(), "", false))
{
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}
} // namespace kov::selvo::test
