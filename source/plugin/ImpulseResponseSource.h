#pragma once

// Where the processor's impulse response comes from: the synthetic settings or a file. The source owns the
// choice between the two, the kept file path, the rebuild request that a shaping parameter's change raises,
// and the tail the host is told of.
//
// Threads (who may call what):
//   any thread       requestRebuildIfShapingChanged (the audio thread at every slice, and the parameter
//                    listener on whichever thread sets a shaping parameter: the host's automation, a generic
//                    form, the editor, a state restore, a program). Wait-free: it compares the shaping
//                    settings with those last asked for and, on a change, asks the engine's loader to
//                    rebuild; it never allocates, locks or posts a message.
//   engine's loader  buildRequested (the engine's rebuild handler): synthesises the response of the shaping
//                    settings of that moment and queues it, unless a file is the source.
//   message thread   the actions (loadFile, useSynthetic, buildSynthetic), the tail announcement (a one-shot
//                    timer started by every change of source).
//   host's thread    prepare and establish (inside prepareToPlay), restore (setStateInformation); these run
//                    the same actions. An action on this thread and one on the message thread may overlap:
//                    each value below stays consistent on its own, and the later write of each wins.
//   any thread       isFromFile, getSynthesisSettings, getBuildCount, getTailSeconds (atomics only).
//   not audio        getFilePath and getDescription (they take the tree lock).
// How values cross them:
//   - the processing rate is an atomic, stored by prepare before the engine's prepare builds or queues;
//   - the file flag and the file's length are atomics, both stored by the thread that queues the response
//     (the length first); queueing a file and the loader's synthetic build take queueLock, so that a file
//     queued while a build runs is never replaced by it;
//   - the settings last asked for are one atomic 64-bit value (compare-and-swap: of the threads that see
//     one change, one asks); those of the latest build are one atomic 64-bit cell and a build count;
//   - a forced build (the source turned synthetic) is an atomic flag the loader's build takes;
//   - the kept path is the tree's irFilePath property, read and written under the owner's tree lock, which
//     the owner's whole-tree save and restore take too;
//   - the tail the host was last told of is the message thread's alone.

#include "dsp/convolution/ConvolutionEngine.h"
#include "dsp/impulse/SyntheticImpulseResponse.h"
#include "plugin/SynthesisSettingsCell.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kov::selvo
{
class ImpulseResponseSource : private juce::AudioProcessorValueTreeState::Listener
{
public:
    // What the source asks of its owner.
    struct Callbacks
    {
        // From the message thread: tell the host that getTailSeconds has changed.
        std::function<void()> tailChanged;
    };

    // The source queues responses with engine and keeps the file path in parameters' tree under treeLock;
    // all three outlive it. The shaping settings are read from the tree's parameters, whose changes it
    // listens to; it is the engine's rebuild handler.
    ImpulseResponseSource(ConvolutionEngine& engine, juce::AudioProcessorValueTreeState& parameters,
                          juce::CriticalSection& treeLock, Callbacks callbacks);
    ~ImpulseResponseSource();

    //==============================================================================
    // Host's preparing thread: the rate responses are built and measured for from now on.
    void prepare(double sampleRate);

    // Preparing, inside the engine's prepare: the kept file when it decodes (decodesAsImpulseResponse),
    // otherwise the synthetic response (the path is left as it is).
    void establish();

    // Restoring, with the path the restored state names: its file when it decodes, otherwise the synthetic
    // response. A path whose file is missing or does not decode now is kept, so that a later restore or
    // preparation that finds the file playable plays it again; a path that can name no file is cleared.
    void restore(const juce::String& storedPath);

    //==============================================================================
    // Message thread, or the host's preparing/restoring thread.

    // The source becomes synthetic (the kept path is left as it is) and the loader builds the response of
    // the current shaping settings.
    void buildSynthetic();

    // Queues the file, makes it the source and keeps its path, when the file decodes
    // (decodesAsImpulseResponse); any other file is refused and nothing changes. True when it was queued.
    bool loadFile(const juce::File& file);

    // Clears the kept path and builds the synthetic response.
    void useSynthetic();

    // Tells the owner when the tail has changed since it was last told (message thread; the source's timer
    // calls it after a change of source).
    void announceTailChange();

    //==============================================================================
    // Any thread (see above).
    void requestRebuildIfShapingChanged() noexcept;

    // While one lives, the parameter listener asks for nothing; when it goes, the settings it leaves are
    // asked for once (a program or a restored state sets several parameters one after another). Not on the
    // audio thread, whose own check goes on meanwhile.
    class ChangeBatch
    {
    public:
        explicit ChangeBatch(ImpulseResponseSource& s) : source(s) { source.batches.fetch_add(1); }
        ~ChangeBatch()
        {
            source.batches.fetch_sub(1);
            source.requestRebuildIfShapingChanged();
        }
        JUCE_DECLARE_NON_COPYABLE(ChangeBatch)

    private:
        ImpulseResponseSource& source;
    };

    //==============================================================================
    // Any thread, unless said otherwise.

    // True while the response comes from a file.
    bool isFromFile() const noexcept { return fromFile.load(); }

    // The settings of the latest synthetic build; none before the first.
    std::optional<SyntheticSettings> getSynthesisSettings() const noexcept { return built.load(); }

    // Synthetic builds so far.
    uint32_t getBuildCount() const noexcept { return buildCount.load(std::memory_order_acquire); }

    // The tail the host is told of: tailSecondsFor the file's length while a file is the source.
    double getTailSeconds() const noexcept;

    // Not on the audio thread: the kept path (empty when none), read consistently against a concurrent save
    // or restore.
    juce::String getFilePath() const;

    // Not on the audio thread: "Synthetic · <character>" or the file's name.
    juce::String getDescription() const;

    // The tail reported for a file response of this many seconds (0 for the synthetic source): 8 s, which
    // covers every synthetic response with the longest pre-delay, or the file's length plus the longest
    // pre-delay when that is longer.
    static double tailSecondsFor(double fileResponseSeconds);
    static constexpr double syntheticTailSeconds = 8.0;

private:
    SyntheticSettings currentSettings() const noexcept;
    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void buildRequested();                                  // the engine's loader
    void queueSynthetic(const SyntheticSettings& settings); // queueLock held
    void askForSynthetic();
    void setFilePath(const juce::String& path);
    void sourceChanged();

    ConvolutionEngine& engine;
    juce::AudioProcessorValueTreeState& parameters;
    juce::CriticalSection& treeLock;
    const Callbacks callbacks;
    std::atomic<float>* rawCharacter;
    std::atomic<float>* rawDecay;
    std::atomic<float>* rawTone;
    std::atomic<float>* rawWidth;

    std::atomic<double> sampleRate{44100.0};
    std::atomic<bool> fromFile{false};
    std::atomic<double> fileResponseSeconds{0.0}; // the file last queued, at the rate then, before trimming

    // The settings last asked for, packed (SynthesisSettingsCell::pack): one CAS-winning thread per change
    // asks the loader.
    std::atomic<uint64_t> askedSettings{SynthesisSettingsCell::none};
    std::atomic<bool> buildForced{false};
    std::atomic<int> batches{0}; // ChangeBatch objects alive

    // Written by builds (the cell, then the count with release).
    SynthesisSettingsCell built;
    std::atomic<uint32_t> buildCount{0};

    // Queueing a file, and the loader's check for one before it queues a synthetic build.
    std::mutex queueLock;

    double announcedTailSeconds = syntheticTailSeconds; // message thread

    // Tells the owner of the tail once, from the message thread, after the source may have changed it.
    struct TailAnnouncer : juce::Timer
    {
        explicit TailAnnouncer(ImpulseResponseSource& s) : source(s) {}
        void timerCallback() override
        {
            stopTimer();
            source.announceTailChange();
        }
        ImpulseResponseSource& source;
    };
    static constexpr int tailAnnounceDelayMilliseconds = 10;
    TailAnnouncer tailAnnouncer{*this}; // last, so that it stops before anything it could reach goes

    JUCE_DECLARE_NON_COPYABLE(ImpulseResponseSource)
};
} // namespace kov::selvo
