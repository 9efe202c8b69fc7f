#pragma once

// Where the processor's impulse response comes from: the synthetic settings or a file. The source owns the
// choice between the two, the kept file path, the rebuild request that a shaping parameter's change raises,
// and the tail the host is told of.
//
// Threads (who may call what):
//   audio thread     requestRebuildIfShapingChanged only. Wait-free: it compares the shaping settings with
//                    those it saw last (or of the latest build, once it sees one) and, on a change, raises a
//                    flag and wakes the request forwarder; it never allocates, locks or posts a message.
//   forwarder        forwardRebuildRequest (the process's RequestForwarder thread; a test may call it too,
//                    forwardLock keeps it to one at a time): turns a raised flag into the owner's
//                    postRebuild, once per raised flag.
//   message thread   the actions (loadFile, useSynthetic, buildSynthetic, rebuildUnlessFile), the tail
//                    announcement (a one-shot timer started by every change of source).
//   host's thread    prepare and establish (inside prepareToPlay), restore (setStateInformation); these run
//                    the same actions. An action on this thread and one on the message thread may overlap:
//                    each value below stays consistent on its own, and the later write of each wins.
//   any thread       isFromFile, getSynthesisSettings, getTailSeconds (atomics only).
//   not audio        getFilePath and getDescription (they take the tree lock).
// How values cross them:
//   - the processing rate is an atomic, stored by prepare before the engine's prepare builds or queues;
//   - the file flag and the file's length are atomics, both stored by the thread that queues the response
//     (the length first);
//   - the settings of the latest build are one atomic 64-bit cell and a build count, written by builds (the
//     cell, then the count with release); the audio thread acquires the count and, when it has moved,
//     takes the cell as the settings it last saw (those are its own otherwise);
//   - the rebuild flag is an atomic raised by the audio thread (release) and taken by the forwarder
//     (acquire-release exchange);
//   - the kept path is the tree's irFilePath property, read and written under the owner's tree lock, which
//     the owner's whole-tree save and restore take too;
//   - the tail the host was last told of is the message thread's alone.

#include "dsp/convolution/ConvolutionEngine.h"
#include "dsp/impulse/SyntheticImpulseResponse.h"
#include "plugin/RequestForwarder.h"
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
class ImpulseResponseSource
{
public:
    // What the source asks of its owner.
    struct Callbacks
    {
        // From the forwarder's thread: have rebuildUnlessFile run on the message thread soon, without waiting
        // for it (posting a message may lock and allocate, which the forwarder's thread may).
        std::function<void()> postRebuild;
        // From the message thread: tell the host that getTailSeconds has changed.
        std::function<void()> tailChanged;
    };

    // The source queues responses with engine and keeps the file path in parameters' tree under treeLock;
    // all three outlive it. The shaping settings are read from the tree's parameters.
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

    // Synthesises the response of the current shaping settings and queues it; the source becomes synthetic
    // (the kept path is left as it is).
    void buildSynthetic();

    // Queues the file, makes it the source and keeps its path, when the file decodes
    // (decodesAsImpulseResponse); any other file is refused and nothing changes. True when it was queued.
    bool loadFile(const juce::File& file);

    // Clears the kept path and builds the synthetic response.
    void useSynthetic();

    // The owner's posted rebuild (see Callbacks): builds unless a file has been queued since it was asked.
    void rebuildUnlessFile();

    // Tells the owner when the tail has changed since it was last told (message thread; the source's timer
    // calls it after a change of source).
    void announceTailChange();

    //==============================================================================
    // Audio thread.
    void requestRebuildIfShapingChanged() noexcept;

    // The forwarder's thread (or a test's): passes a raised request on to postRebuild.
    void forwardRebuildRequest();

    //==============================================================================
    // Any thread, unless said otherwise.

    // True while the response comes from a file.
    bool isFromFile() const noexcept { return fromFile.load(); }

    // The settings of the latest synthetic build; none before the first.
    std::optional<SyntheticSettings> getSynthesisSettings() const noexcept { return built.load(); }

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

    // Written by builds; the audio thread takes a build's settings as its reference once it sees the build
    // (buildCount moves after built is stored).
    SynthesisSettingsCell built;
    std::atomic<uint32_t> buildCount{0};

    // Audio thread only: the settings it compared against last, and the builds it has seen.
    uint64_t seenSettings = SynthesisSettingsCell::none;
    uint32_t seenBuildCount = 0;

    // Posting a message takes the message queue's lock and may allocate, so the audio thread only raises
    // this flag and wakes the forwarder, whose thread posts it.
    std::atomic<bool> rebuildRequested{false};
    std::mutex forwardLock; // one forwarding at a time
    std::shared_ptr<RequestForwarder> requestForwarder;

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
