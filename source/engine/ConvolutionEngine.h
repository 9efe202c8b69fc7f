#pragma once

// The plug-in's convolution engine: the call surface and the loading semantics of JUCE 7.0.5's
// juce::dsp::Convolution (default construction: zero latency), with a zero-latency, non-uniformly
// partitioned convolver of our own (PartitionedConvolver) doing the convolution.
//
// Loading, as juce::dsp::Convolution does it but for the rate conversion (the steps are the functions in
// kov::selvo::irload, impulse/ImpulseFileLoader.h):
//   file: decoded with AudioFormatManager's basic formats, at most two channels, optionally limited to
//         maxSize samples; an unreadable file gives an empty response at sample rate 0;
//   then: channels limited to 2 (Stereo::yes) or 1, an empty response becomes a one-sample unit impulse;
//         Trim::yes cuts leading and trailing samples below -80 dB; when the engine is built for a processing
//         rate, the response is converted to it (linear phase, libsoxr: convertSampleRate), then scaled to
//         JUCE's reference level (Normalise::yes) or by originalRate / processingRate (Normalise::no).
//   Before any load the response is a unit impulse at 44.1 kHz.
//
// Threads:
//   - loadImpulseResponse (any non-audio thread) queues the request and returns at once; the engine's loader
//     thread decodes, resamples and transforms it, primes the new convolver with the input the engine has
//     kept (InputHistory: as long as the longest response in use), and hands it to the audio thread, which
//     feeds it the few blocks it has not heard yet (bounded work per block) and switches to it at the start
//     of a process() call with a 50 ms crossfade (never while one is running) whose gains follow the two
//     outputs' correlation (CrossfadeLaw.h). So the new response starts with its tail already built up.
//   - requestRebuild (any thread, the audio thread too: wait-free) wakes the loader to run the owner's
//     rebuild handler, which makes the new response on the loader thread and queues it there.
//   - prepare() and reset() are called while process() is not running (as a host does); prepare() applies
//     the latest queued request and builds the convolver on the calling thread, without a crossfade.
//   - Like JUCE's engine it keeps the loaded response at its original rate, so that prepare() at another
//     rate can rebuild from it. An owner that queues its response again before every prepare() can turn
//     that copy off (setKeepsLoadedResponse) and save its memory.
//   - process() (the audio thread) never allocates, locks or waits, except when the engine is set to
//     non-realtime (offline) mode, where the large partitions are computed on the calling thread, and
//     while the stream runs well ahead of the wall clock (a render faster than real time that a host did
//     not flag as offline; see ahead()), where a partition still running at its deadline is waited for
//     rather than dropped.
//   - A worker thread computes the large partitions with deadlines of at least one partition: the engine's
//     own, or one the process's engines share (WorkerSharing).

#include "convolution/ConvolutionWorker.h"
#include "convolution/InputHistory.h"
#include "convolution/PartitionedConvolver.h"
#include "impulse/ImpulseFileLoader.h"
#include "realtime/RealtimeSemaphore.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kov::selvo
{
class ConvolutionEngine
{
public:
    using Stereo = juce::dsp::Convolution::Stereo;
    using Trim = juce::dsp::Convolution::Trim;
    using Normalise = juce::dsp::Convolution::Normalise;

    // Whose worker thread computes the large partitions: the engine's own, or one shared by every engine of
    // the process that asks for it (ConvolutionWorker::shared()).
    enum class WorkerSharing
    {
        ownThread,
        processWide
    };

    // layout: how the convolvers built from now on cut their responses (the default's for the block size).
    explicit ConvolutionEngine(WorkerSharing sharing = WorkerSharing::ownThread,
                               const PartitionLayoutOptions& layout = {});
    ~ConvolutionEngine();

    void prepare(const juce::dsp::ProcessSpec& spec);

    // prepare() for an owner that queues its response again each time: queueResponse runs on the calling
    // thread while the loader is held off, so the request it queues is the one applied here, never taken
    // (and, without a kept response, used up) by the loader for the old settings first.
    void prepare(const juce::dsp::ProcessSpec& spec, const std::function<void()>& queueResponse);
    void reset();

    // Convolves the context's block in place (only replacing contexts; the bypass flag is not used).
    void process(const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    void loadImpulseResponse(juce::AudioBuffer<float>&& buffer, double originalSampleRate, Stereo stereo,
                             Trim trim, Normalise normalise);
    void loadImpulseResponse(const juce::File& file, Stereo stereo, Trim trim, size_t maxSize,
                             Normalise normalise);

    // The owner's rebuild: run on the loader thread after requestRebuild(), with no lock of the engine held;
    // it queues the new response with loadImpulseResponse (or nothing). Not on the audio thread; setting
    // it (an empty one to stop) waits for a call in progress to end.
    void setRebuildHandler(std::function<void()> handler);

    // Any thread, the audio thread too (wait-free: two atomic operations and a semaphore post): has the
    // loader run the rebuild handler. Requests that arrive before it runs are answered by one call.
    // waitForPendingLoads waits for it, and for what it queues.
    void requestRebuild() noexcept;

    // Length in samples of the response the audio thread convolves with now (0 before prepare()). Any thread
    // (an atomic the audio thread stores when it switches).
    int getCurrentIRSize() const;

    // Always 0 (any thread).
    int getLatency() const;

    // Offline rendering: the convolver's background partitions are computed inside process(), so the output
    // never depends on thread timing. Set from the audio thread before process().
    void setNonRealtime(bool shouldBeNonRealtime) noexcept;

    // Blocks (at most timeoutMs) until every impulse response queued and every rebuild requested so far has
    // been prepared and handed over, so that the next process() installs the latest one. True when nothing
    // is left pending.
    // Waits: only for offline rendering or off the audio thread.
    bool waitForPendingLoads(int timeoutMs);

    struct Statistics
    {
        // Worker results that missed their deadline since prepare() (each one partition of the tail missing).
        int64_t late = 0;
        // Worker results the audio thread computed itself because nobody had started them by their deadline.
        int64_t rescued = 0;
        // Held by the convolver in use and the one fading out, if any.
        size_t convolverBytes = 0;
        // The response kept at its original rate (see setKeepsLoadedResponse).
        size_t keptResponseBytes = 0;
        // The kept input that primes new convolvers (and a longer ring waiting to replace it, if any).
        size_t inputHistoryBytes = 0;
    };

    // How the latest file request the engine applied (on its loader, or inside prepare()) went: none applied
    // yet, its file decoded, or not (unreadable or gone by then: the engine then plays a unit impulse). Any
    // thread (an atomic stored when the request is applied; waitForPendingLoads makes it current).
    enum class FileDecoding
    {
        none,
        decoded,
        failed
    };
    FileDecoding getLastFileDecoding() const noexcept { return lastFileDecoding.load(); }

    // What the engine has counted and holds. Reads the audio thread's convolvers: call it from the processing
    // thread, or while nothing is processing (never allocates, locks or waits).
    Statistics getStatistics() const noexcept;

    // Whether the loaded response is kept at its original rate after its convolver is built (the default,
    // as JUCE's engine does). Without it, prepare() needs a response queued since the last build: when none
    // is, it builds the unit impulse of an engine that has loaded nothing. Call before loading, off the audio
    // thread (takes the loader's lock).
    void setKeepsLoadedResponse(bool shouldKeep);

private:
    // A convolver built for one response, handed from the loader to the audio thread and back.
    struct Instance
    {
        std::unique_ptr<PartitionedConvolver> convolver;
        int irSize = 0;
        // Priming (ConvolutionEngineHistory.cpp): the convolver has heard the input up to this position.
        bool primed = false;
        int64_t primedUntil = 0;
        // A longer input ring for a longer response: the audio thread takes it over with the response, and
        // the ring it replaces goes back to the loader with the outgoing instance.
        std::unique_ptr<InputHistory> grownHistory;
    };
    struct Request;

    void loaderLoop();
    bool buildLatestRequest();                         // false when none was queued
    bool aheadOfWallClock(size_t numSamples) noexcept; // audio thread
    void applyRequest(Request& request);               // loaderLock held
    std::unique_ptr<Instance> buildInstance();         // loaderLock held
    void keepImpulse(juce::AudioBuffer<float> buffer, double sampleRate,
                     Normalise normalise); // loaderLock held
    void publish(std::unique_ptr<Instance> instance);
    void enqueue(std::unique_ptr<Request> request);
    bool retire(Instance* instance) noexcept; // audio thread
    void retirePrevious() noexcept;           // audio thread: previous, once the loader has room for it
    void deleteRetired();
    void processSlice(const juce::dsp::AudioBlock<float>& block, size_t start, size_t count) noexcept;

    // The input history (ConvolutionEngineHistory.cpp).
    void makeInputHistory(int numChannels, int irSize); // prepare(): loaderLock held, nothing processing
    void prime(Instance& instance);                     // loader, loaderLock held
    bool catchUp(Instance& instance, bool synchronous) noexcept; // audio thread: true once it has heard all
    void takeOver(Instance* next) noexcept;                      // audio thread
    void crossfadeInto(float* const* channels, float* const* fade, int numChannels, int n) noexcept;

    // Declared first: let go of last, after every convolver that posts to it.
    std::shared_ptr<ConvolutionWorker> worker;

    // The loader's state: guarded by loaderLock (which prepare() also takes).
    std::mutex loaderLock;
    juce::dsp::ProcessSpec spec{44100.0, 128, 2};
    juce::AudioBuffer<float> impulse; // after channel fixing and trimming, at originalSampleRate
    double originalSampleRate = 44100.0;
    Normalise wantsNormalise = Normalise::no;
    bool keepsLoadedResponse = true;
    const PartitionLayoutOptions layoutOptions;
    std::atomic<size_t> keptResponseBytes{0}; // impulse's, stored with it
    std::atomic<FileDecoding> lastFileDecoding{FileDecoding::none};

    std::mutex queueLock;
    std::deque<std::unique_ptr<Request>> requests;
    std::atomic<int64_t> requestsQueued{0};
    std::atomic<int64_t> requestsFinished{0};

    // Rebuilds: asked for by requestRebuild, run by the loader (rebuildsTaken is its own), answered once
    // what the handler queued is built.
    std::mutex handlerLock;
    std::function<void()> rebuildHandler;
    std::atomic<int64_t> rebuildsAsked{0};
    std::atomic<int64_t> rebuildsAnswered{0};
    int64_t rebuildsTaken = 0;

    // Hand-over to the audio thread, and back for deletion.
    std::atomic<Instance*> pending{nullptr};
    static constexpr uint32_t retireCapacity = 16;
    std::atomic<Instance*> retired[retireCapacity];
    std::atomic<uint32_t> retireWrite{0};
    std::mutex retireReadLock;
    std::atomic<uint32_t> retireRead{0};

    // Audio thread (and prepare() and reset(), which never run beside it). getStatistics() reads the two
    // instances, hence its rule.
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
    std::atomic<int64_t> lateBase{0}; // the counts of the convolvers retired since prepare()
    std::atomic<int64_t> rescuedBase{0};

    // How far the stream runs ahead of the wall clock, in seconds (audio thread; see aheadOfWallClock).
    double lead = 0.0;
    double processingRate = 44100.0;
    bool waitsForLateJobs = false; // this call's: the stream is ahead of the wall clock
    std::chrono::steady_clock::time_point lastCall{};

    // The kept input: written by the audio thread, read by the loader through historyInUse (which the audio
    // thread moves on when it takes over a grown ring; rings are deleted only by the loader, with the
    // instance that carried them out, or by prepare() and the destructor). incoming: a primed response the
    // audio thread is still catching up. fadePower: the crossfade's running powers of the outgoing and the
    // incoming output and their cross term.
    std::unique_ptr<InputHistory> history;
    std::atomic<InputHistory*> historyInUse{nullptr};
    Instance* incoming = nullptr;
    juce::AudioBuffer<float> catchUpBuffer;
    float fadePower[3] = {};
    float fadeFollow = 0.0f; // the running means' step: about 10 ms
    bool fadeMeasured = false;

    RealtimeSemaphore loaderWake;
    std::atomic<bool> quitLoader{false};
    std::thread loader;

    JUCE_DECLARE_NON_COPYABLE(ConvolutionEngine)
};
} // namespace kov::selvo
