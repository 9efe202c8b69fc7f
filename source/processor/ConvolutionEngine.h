#pragma once

// The plug-in's convolution engine: the call surface and the loading semantics of JUCE 7.0.5's
// juce::dsp::Convolution (default construction: zero latency), with a zero-latency, non-uniformly
// partitioned convolver of our own (PartitionedConvolver) doing the convolution.
//
// Loading, exactly as juce::dsp::Convolution does it (the steps are the functions in selvo::irload):
//   file: decoded with AudioFormatManager's basic formats, at most two channels, optionally limited to
//         maxSize samples; an unreadable file gives an empty response at sample rate 0;
//   then: channels limited to 2 (Stereo::yes) or 1, an empty response becomes a one-sample unit impulse;
//         Trim::yes cuts leading and trailing samples below -80 dB; when the engine is built for a processing
//         rate, the response is resampled to it (ResamplingAudioSource), then scaled to JUCE's reference
//         level (Normalise::yes) or by originalRate / processingRate (Normalise::no).
//   Before any load the response is a unit impulse at 44.1 kHz.
//
// Threads:
//   - loadImpulseResponse (any non-audio thread) queues the request and returns at once; the engine's loader
//     thread decodes, resamples and transforms it, and hands the result to the audio thread, which switches
//     to it at the start of a process() call with a 50 ms linear crossfade (never while one is running).
//   - prepare() and reset() are called while process() is not running (as a host does); prepare() applies
//     the latest queued request and builds the convolver on the calling thread, without a crossfade.
//   - process() (the audio thread) never allocates, locks or waits, except when the engine is set to
//     non-realtime (offline) mode, where the large partitions are computed on the calling thread.
//   - A worker thread computes the large partitions with deadlines of at least one partition.

#include "processor/ImpulseFileLimits.h"
#include "processor/PartitionedConvolver.h"
#include "processor/RealtimeSync.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace selvo
{
// JUCE 7.0.5's loading steps, one function each (they allocate: never on the audio thread).
namespace irload
{
using Stereo = juce::dsp::Convolution::Stereo;
using Trim = juce::dsp::Convolution::Trim;
using Normalise = juce::dsp::Convolution::Normalise;

struct Decoded
{
    juce::AudioBuffer<float> buffer; // empty when the file could not be read
    double sampleRate = 0.0;
};

// Decodes with the basic formats: at most two channels, at most maxLength samples (0: all) and at most
// maxFileSeconds. Non-finite samples read as silence.
Decoded readFile(const juce::File& file, size_t maxLength);

// At most two (Stereo::yes) or one channel; an empty buffer becomes a one-sample unit impulse. (By value: a
// buffer moved in that needs no change is returned without a copy.)
juce::AudioBuffer<float> fixNumChannels(juce::AudioBuffer<float> buffer, Stereo stereo);

// Cuts the samples below -80 dB at both ends (common to all channels); all-quiet gives one silent sample.
// (By value, like fixNumChannels.)
juce::AudioBuffer<float> trim(juce::AudioBuffer<float> buffer);

// Scales every channel by 0.125 / sqrt(the largest channel energy) unless that energy is below 1e-8.
void normalise(juce::AudioBuffer<float>& buffer);

// Resamples with ResamplingAudioSource to round(length x destRate / sourceRate) samples (at least 1).
juce::AudioBuffer<float> resample(const juce::AudioBuffer<float>& buffer, double sourceRate, double destRate);

// The response the convolver runs at processingRate: resampled, then normalised or scaled by
// sourceRate / processingRate.
juce::AudioBuffer<float> forProcessingRate(const juce::AudioBuffer<float>& buffer, double sourceRate,
                                           double processingRate, Normalise normalise);
} // namespace irload

class ConvolutionEngine
{
public:
    using Stereo = juce::dsp::Convolution::Stereo;
    using Trim = juce::dsp::Convolution::Trim;
    using Normalise = juce::dsp::Convolution::Normalise;

    ConvolutionEngine();
    ~ConvolutionEngine();

    void prepare(const juce::dsp::ProcessSpec& spec);
    void reset();

    // Convolves the context's block in place (only replacing contexts; the bypass flag is not used).
    void process(const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    void loadImpulseResponse(juce::AudioBuffer<float>&& buffer, double originalSampleRate, Stereo stereo,
                             Trim trim, Normalise normalise);
    void loadImpulseResponse(const juce::File& file, Stereo stereo, Trim trim, size_t maxSize,
                             Normalise normalise);

    // Length in samples of the response the audio thread convolves with now (0 before prepare()).
    int getCurrentIRSize() const;

    // Always 0.
    int getLatency() const;

    // Offline rendering: the convolver's background partitions are computed inside process(), so the output
    // never depends on thread timing. Set from the audio thread before process().
    void setNonRealtime(bool shouldBeNonRealtime) noexcept;

    // Blocks (at most timeoutMs) until every impulse response queued so far has been prepared and handed
    // over, so that the next process() installs the latest one. True when nothing is left pending.
    // Waits: only for offline rendering or off the audio thread.
    bool waitForPendingLoads(int timeoutMs);

    // Worker results that missed their deadline since prepare() (each one partition of the tail missing).
    int64_t getLateCount() const noexcept;

    // Worker results the audio thread computed itself because nobody had started them by their deadline.
    // Like getLateCount(): call from the processing thread or while nothing is processing.
    int64_t getRescuedCount() const noexcept;

    // For the benchmark and the tests: the partition layout used from the next build on.
    void setLayoutOptions(const PartitionLayoutOptions& options);

    // Bytes held by the convolver in use (and the one fading out, if any).
    size_t getMemoryBytes() const noexcept;

private:
    struct Instance;
    struct Request;

    void loaderLoop();
    void applyRequest(Request& request);       // loaderLock held
    std::unique_ptr<Instance> buildInstance(); // loaderLock held
    void publish(std::unique_ptr<Instance> instance);
    bool retire(Instance* instance) noexcept; // audio thread
    void deleteRetired();
    void processChunk(const juce::dsp::AudioBlock<float>& block, size_t start, size_t count) noexcept;

    // Declared first: destroyed last, after every convolver that posts to it.
    std::unique_ptr<ConvolutionWorker> worker;

    // The loader's state: guarded by loaderLock (which prepare() also takes).
    std::mutex loaderLock;
    juce::dsp::ProcessSpec spec{44100.0, 128, 2};
    juce::AudioBuffer<float> impulse; // after channel fixing and trimming, at originalSampleRate
    double originalSampleRate = 44100.0;
    Normalise wantsNormalise = Normalise::no;
    PartitionLayoutOptions layoutOptions;

    std::mutex queueLock;
    std::deque<std::unique_ptr<Request>> requests;
    std::atomic<int64_t> requestsQueued{0};
    std::atomic<int64_t> requestsFinished{0};

    // Hand-over to the audio thread, and back for deletion.
    std::atomic<Instance*> pending{nullptr};
    static constexpr uint32_t retireCapacity = 16;
    std::atomic<Instance*> retired[retireCapacity];
    std::atomic<uint32_t> retireWrite{0};
    std::mutex retireReadLock;
    std::atomic<uint32_t> retireRead{0};

    // Audio thread.
    Instance* current = nullptr;
    Instance* previous = nullptr;
    juce::LinearSmoothedValue<float> crossfade;
    juce::AudioBuffer<float> rampBuffer;
    juce::AudioBuffer<float> fadeBuffer;
    juce::AudioBuffer<float> silentInput;
    bool prepared = false;
    std::thread::id followedThread; // the thread whose class the worker last followed (none since prepare())
    std::atomic<bool> nonRealtime{false};
    std::atomic<int> currentIrSize{0};
    std::atomic<int64_t> lateBase{0};
    std::atomic<int64_t> rescuedBase{0};

    // base plus one counter of the current and the outgoing convolver.
    int64_t countOverConvolvers(const std::atomic<int64_t>& base,
                                int64_t (PartitionedConvolver::*count)() const noexcept) const noexcept;

    RealtimeSemaphore loaderWake;
    std::atomic<bool> quitLoader{false};
    std::thread loader;

    JUCE_DECLARE_NON_COPYABLE(ConvolutionEngine)
};
} // namespace selvo
