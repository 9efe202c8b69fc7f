#pragma once

// The plug-in's audio processor: a convolution reverb whose impulse response is either synthesised from
// the character, decay, tone and width settings or read from a file.
//
// Threads (who may call what):
//   audio thread     processBlock. Never allocates, locks or waits for blocks within the prepared size,
//   unless
//                    rendering offline (isNonRealtime), when it waits for the response a change asks for. It
//                    only asks the engine's loader to rebuild when a shaping parameter moved (the source's
//                    requestRebuildIfShapingChanged).
//   message thread   the editor, the impulse-response source's actions, programs.
//                    Anything here may allocate and take stateLock.
//   host's thread    prepareToPlay, releaseResources, get/setStateInformation (the message thread or a host
//                    thread of its own, never concurrently with processBlock for prepare and release).
//   engine threads   the convolution engine's loader and worker (see ConvolutionEngine.h): they touch
//                    only the engine, and the loader the source's synthetic build (ImpulseResponseSource.h).
// Values read across threads: the parameters (atomics owned by the tree), the meter levels (atomics), the
// source's state (see its header; getTailLengthSeconds reads its atomics, from any thread), the tree under
// stateLock, and what prepareToPlay sets for the audio thread (published by the release store of
// preparedBlockSize, which processBlock acquires).

#include "dsp/convolution/ConvolutionEngine.h"
#include "plugin/ImpulseResponseSource.h"
#include "plugin/MeterLevels.h"
#include "plugin/ParameterIds.h"
#include "plugin/PreDelay.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

namespace kov::selvo
{
class SelvoProcessor : public juce::AudioProcessor
{
public:
    // workers: whose worker thread the engine's large partitions run on (the benchmarks compare the two).
    explicit SelvoProcessor(
        ConvolutionEngine::WorkerSharing workers = ConvolutionEngine::WorkerSharing::processWide);
    ~SelvoProcessor() override;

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
    // What the editor (and a test) reaches.

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    const juce::AudioProcessorValueTreeState& getParameterTree() const noexcept { return parameters; }

    // The peaks of the latest block, for the meters (any thread).
    const MeterLevels& getMeterLevels() const noexcept { return levels; }

    // Where the impulse response comes from, and its actions (see ImpulseResponseSource.h for who may call
    // what).
    ImpulseResponseSource& getImpulseResponseSource() noexcept { return source; }
    const ImpulseResponseSource& getImpulseResponseSource() const noexcept { return source; }

    // Length in samples of the response the audio thread convolves with now (0 before preparation); any
    // thread, by the engine's rule for getCurrentIRSize.
    int getImpulseResponseLength() const { return engine.getCurrentIRSize(); }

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

    // The wet proportion the settings ask for: 0 while bypassed, otherwise the mix as a fraction.
    float mixTarget() const;

    //==============================================================================
    // Shared, set up once in the constructor: the parameters and the atomics of those the signal chain reads
    // (the source reads the shaping ones).
    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float>* rawPredelay = nullptr;
    std::atomic<float>* rawMix = nullptr;
    std::atomic<float>* rawBypass = nullptr;

    // Set by prepareToPlay for the audio thread, the host never running the two at once. prepareToPlay
    // stores preparedBlockSize last, with release, and processBlock loads it first, with acquire, so that
    // the audio thread sees these and the buffers sized with them as prepareToPlay left them.
    std::atomic<int> preparedBlockSize{
        0}; // 0 before the first preparation; longer host blocks are split to it
    double preparedSampleRate = 44100.0;
    int preparedChannels = 2;

    // Audio thread (sized while preparing).
    PreDelay preDelay;
    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> dryBuffer;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothedMix{0.35f};

    // Across threads, lock-free.
    ConvolutionEngine engine; // its own thread rules
    MeterLevels levels;       // audio thread writes, the editor reads

    // Message thread.
    int currentProgram = 0;

    // Serialises the tree's file path (the source's) and whole-tree save/restore against each other. The
    // audio thread never takes it.
    juce::CriticalSection stateLock;

    // Last, so that it goes first: it stops listening, building and announcing the tail before anything it
    // could reach goes.
    ImpulseResponseSource source;

    friend struct EngineAccess; // tests and benchmarks only (EngineAccess.h)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SelvoProcessor)
};
} // namespace kov::selvo
