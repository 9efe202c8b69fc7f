#pragma once

// The plug-in's audio processor: a convolution reverb whose impulse response is either synthesised from
// the character, decay, tone and width settings or read from a file.
//
// Threads (who may call what):
//   audio thread     processBlock. Never allocates, locks or waits for blocks within the prepared size. It
//                    only raises a flag when a shaping parameter moved (see forwardRebuildRequest).
//   message thread   the editor, handleAsyncUpdate, the impulse-response actions,
//                    programs. Anything here may allocate and take stateLock.
//   host's thread    prepareToPlay, releaseResources, get/setStateInformation (the message thread or a host
//                    thread of its own, never concurrently with processBlock for prepare and release).
//   engine threads   the convolution engine's loader and worker (see ConvolutionEngine.h): they touch
//                    only the engine.
// Values read across threads: the parameters (atomics owned by the tree), the synthesis settings and the
// file flag (atomics), the meter levels (atomics), the stored file path (under stateLock).

#include "dsp/convolution/ConvolutionEngine.h"
#include "dsp/impulse/SyntheticImpulseResponse.h"
#include "plugin/MeterLevels.h"
#include "plugin/ParameterIds.h"
#include "plugin/PreDelay.h"
#include "plugin/RequestForwarder.h"
#include "plugin/SynthesisSettingsCell.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace kov::selvo
{
class SelvoProcessor : public juce::AudioProcessor, public juce::AsyncUpdater
{
public:
    // workers: whose worker thread the engine's large partitions run on (the benchmarks compare the two).
    explicit SelvoProcessor(
        ConvolutionEngine::WorkerSharing workers = ConvolutionEngine::WorkerSharing::processWide);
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

    // Builds the synthetic impulse response from the current parameters (message thread).
    void handleAsyncUpdate() override;

    //==============================================================================
    // What the editor (and a test) reaches.

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    const juce::AudioProcessorValueTreeState& getParameterTree() const noexcept { return parameters; }

    // The peaks of the latest block, for the meters (any thread).
    const MeterLevels& getMeterLevels() const noexcept { return levels; }

    // Impulse-response sources (message thread or the host's preparing/restoring thread, never audio).
    void buildSyntheticImpulseResponse();
    void loadImpulseResponseFile(const juce::File& file);
    void useSyntheticImpulseResponse();

    // True while the response comes from a file (any thread).
    bool isImpulseResponseFromFile() const noexcept { return irFromFile.load(); }

    // "Synthetic · <character>" or the file's name.
    juce::String getImpulseResponseDescription() const;

    // Whether a stored or chosen path names a file the loader may open: valid UTF-8, absolute, and an
    // existing regular file (a folder names nothing, and reading a pipe or a device could block the loader
    // for good).
    static bool isLoadableImpulseResponsePath(const juce::String& path);

    // Whether a stored path can name a file at all (valid UTF-8 and absolute), existing or not: such a path
    // is kept while its file is missing, so that the file plays again once it is back.
    static bool isImpulseResponsePath(const juce::String& path);

    // The tail reported for a file response of this many seconds (0 for the synthetic source): 8 s, which
    // covers every synthetic response with the longest pre-delay, or the file's length plus the longest
    // pre-delay when that is longer.
    static double tailSecondsFor(double fileResponseSeconds);
    static constexpr double syntheticTailSeconds = 8.0;
    static constexpr double maxPreDelaySeconds = maxPreDelayMilliseconds / 1000.0;

    // Tells the host when the reported tail has changed since it was last told (message thread; the
    // rebuild timer calls it).
    void announceTailChange();

    // The stored file path (empty when absent), read consistently against a concurrent save or restore.
    juce::String getImpulseResponseFilePath() const;

    // The settings of the latest synthetic build, or of the latest change the audio thread saw and asked a
    // rebuild for; none before the first build (any thread).
    std::optional<SyntheticSettings> getSynthesisSettings() const noexcept { return synthesis.load(); }

    // Length in samples of the response the audio thread convolves with now (0 before preparation).
    int getImpulseResponseLength() const { return engine.getCurrentIRSize(); }

    // Passes a rebuild request from the audio thread on to the asynchronous update (message thread). The
    // process's request forwarder does this as soon as the audio thread raises one; tests may call it too.
    void forwardRebuildRequest();

    // Program changes for the editor, on a list of its own: JUCE's own listener list is read without its lock
    // by parameter gestures on other threads, so an editor must not join it while the host automates.
    void addProgramListener(juce::AudioProcessorListener* listener) { programListeners.add(listener); }
    void removeProgramListener(juce::AudioProcessorListener* listener) { programListeners.remove(listener); }

private:
    juce::ListenerList<juce::AudioProcessorListener,
                       juce::Array<juce::AudioProcessorListener*, juce::CriticalSection>>
        programListeners;

    // The signal chain over one slice of a block, at most the prepared size (audio thread).
    void processSlice(juce::AudioBuffer<float>& buffer);

    // Raises the rebuild flag when the shaping parameters moved since the last build (audio thread).
    void requestRebuildIfShapingChanged();

    // The wet proportion the settings ask for: 0 while bypassed, otherwise the mix as a fraction.
    float mixTarget() const;

    // The settings the parameters ask for now.
    SyntheticSettings currentSynthesisSettings() const;

    void setImpulseResponseFilePath(const juce::String& path);

    //==============================================================================
    // Shared, set up once in the constructor: the parameters and their atomics.
    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float>* rawCharacter = nullptr;
    std::atomic<float>* rawDecay = nullptr;
    std::atomic<float>* rawTone = nullptr;
    std::atomic<float>* rawPredelay = nullptr;
    std::atomic<float>* rawWidth = nullptr;
    std::atomic<float>* rawMix = nullptr;
    std::atomic<float>* rawBypass = nullptr;

    // Written while preparing, read by the audio thread (never both at once) and by builds.
    double currentSampleRate = 44100.0;
    int numChannels = 2;
    int preparedBlockSize = 0; // 0 before the first preparation; longer host blocks are split to it

    // Audio thread (sized while preparing).
    PreDelay preDelay;
    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> dryBuffer;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothedMix{0.35f};

    // Across threads, lock-free.
    ConvolutionEngine engine;        // its own thread rules
    MeterLevels levels;              // audio thread writes, the editor reads
    SynthesisSettingsCell synthesis; // written by builds and by the audio thread's change check
    std::atomic<bool> irFromFile{false};
    std::atomic<double> fileResponseSeconds{0.0}; // the file last queued, at the rate then, before trimming

    // Posting a message (triggerAsyncUpdate) takes the message queue's lock and may allocate, so the audio
    // thread only raises this flag and wakes the request forwarder, whose thread posts the message.
    std::atomic<bool> rebuildRequested{false};
    std::mutex forwardLock; // one forwarding at a time (the forwarder's thread, or a test's call)

    // Message thread.
    int currentProgram = 0;
    double announcedTailSeconds = syntheticTailSeconds; // the tail the host was last told of

    // Serialises the tree's file path and whole-tree save/restore against each other. The audio thread
    // never takes it.
    juce::CriticalSection stateLock;

    // Shared by every processor in the process; this one leaves it first thing on destruction.
    std::shared_ptr<RequestForwarder> requestForwarder;

    // Tells the host of the tail once, from the message thread, after the source may have changed it (started
    // by the source changes, which never happen on the audio thread; idle otherwise).
    struct TailAnnouncer : juce::Timer
    {
        explicit TailAnnouncer(SelvoProcessor& p) : processor(p) {}
        void timerCallback() override
        {
            stopTimer();
            processor.announceTailChange();
        }
        SelvoProcessor& processor;
    };

    static constexpr int tailAnnounceDelayMilliseconds = 10;

    // Last, so that it stops before anything it could reach goes.
    TailAnnouncer tailAnnouncer{*this};

    friend struct EngineAccess; // tests and benchmarks only (EngineAccess.h)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SelvoProcessor)
};
} // namespace kov::selvo
