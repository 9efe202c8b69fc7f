#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "processor/ConvolutionEngine.h"
#include "processor/MeterLevels.h"
#include "processor/RequestForwarder.h"

#include <atomic>
#include <memory>
#include <mutex>

// The plug-in's audio processor: a convolution reverb whose impulse response is either synthesised from
// the character, decay, tone and width settings or read from a file.
class SelvoProcessor : public juce::AudioProcessor, public juce::AsyncUpdater
{
public:
    SelvoProcessor();
    ~SelvoProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    //==============================================================================
    void handleAsyncUpdate() override;

    // Impulse-response sources (message thread or the host's preparing/restoring thread, never audio).
    void buildSyntheticImpulseResponse();
    void loadImpulseResponseFile(const juce::File& file);
    void useSyntheticImpulseResponse();
    juce::String getImpulseResponseDescription() const;

    // Whether a stored or chosen path names a file the loader may open: valid UTF-8, absolute, and an
    // existing regular file (a folder names nothing, and reading a pipe or a device could block the loader
    // for good).
    static bool isLoadableImpulseResponsePath(const juce::String& path);

    // The stored "irFilePath" (empty when absent), read consistently against a concurrent save or restore.
    juce::String getImpulseResponseFilePath() const;

    // Passes a rebuild request from the audio thread on to the asynchronous update (message thread). The
    // process's request forwarder does this as soon as the audio thread raises one; tests may call it too.
    void forwardRebuildRequest();

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;

    std::atomic<float>* rawCharacter = nullptr;
    std::atomic<float>* rawDecay = nullptr;
    std::atomic<float>* rawTone = nullptr;
    std::atomic<float>* rawPredelay = nullptr;
    std::atomic<float>* rawWidth = nullptr;
    std::atomic<float>* rawMix = nullptr;
    std::atomic<float>* rawBypass = nullptr;

    selvo::ConvolutionEngine convolution;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> preDelay{8192};

    double currentSampleRate = 44100.0;
    int numChannels = 2;

    std::atomic<bool> irFromFile{false};

    // Shaping values of the last synthetic build or last detected change; -1 is impossible for each,
    // so the first comparison always differs.
    std::atomic<float> lastDecay{-1.0f};
    std::atomic<float> lastTone{-1.0f};
    std::atomic<float> lastWidth{-1.0f};
    std::atomic<float> lastCharacter{-1.0f};

    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> dryBuffer;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothedMix{0.35f};

    MeterLevels levels;

    int currentProgram = 0;

private:
    void setImpulseResponseFilePath(const juce::String& path);

    // The signal chain over one piece of a block, at most the prepared size (audio thread).
    void processPiece(juce::AudioBuffer<float>& buffer);

    // The block size of the last preparation (0 before the first); longer host blocks are split to it.
    int preparedBlockSize = 0;

    // The wet proportion the settings ask for: 0 while bypassed, otherwise the mix as a fraction.
    float mixTarget() const;

    // Posting a message (triggerAsyncUpdate) takes the message queue's lock and may allocate, so the audio
    // thread only raises this flag and wakes the request forwarder, whose thread posts the message.
    std::atomic<bool> rebuildRequested{false};
    std::mutex forwardLock; // one forwarding at a time (the forwarder's thread, or a test's call)

    // Serialises the tree's "irFilePath" and whole-tree save/restore against each other. The audio
    // thread never takes it.
    juce::CriticalSection stateLock;

    // Shared by every processor in the process; this one is removed from it first thing on destruction.
    std::shared_ptr<selvo::RequestForwarder> requestForwarder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SelvoProcessor)
};
