#include "engine/ConvolutionEngine.h"

#include "convolution/Denormals.h"

#include <chrono>
#include <cmath>

namespace kov::selvo
{
//==============================================================================
struct ConvolutionEngine::Request
{
    bool fromFile = false;
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
    juce::File file;
    size_t maxSize = 0;
    Stereo stereo = Stereo::yes;
    Trim trim = Trim::no;
    Normalise normalise = Normalise::no;
};

namespace
{
juce::AudioBuffer<float> unitImpulse()
{
    juce::AudioBuffer<float> buffer(1, 1);
    buffer.setSample(0, 0, 1.0f);
    return buffer;
}
} // namespace

ConvolutionEngine::ConvolutionEngine(WorkerSharing sharing, const PartitionLayoutOptions& layout)
    : worker(sharing == WorkerSharing::processWide ? ConvolutionWorker::shared()
                                                   : std::make_shared<ConvolutionWorker>()),
      layoutOptions(layout)
{
    keepImpulse(unitImpulse(), 44100.0, Normalise::no);
    for (auto& slot : retired)
        slot.store(nullptr);
    loader = std::thread([this] { loaderLoop(); });
}

ConvolutionEngine::~ConvolutionEngine()
{
    setRebuildHandler({});
    quitLoader.store(true);
    loaderWake.post();
    loader.join();

    delete pending.exchange(nullptr);
    delete incoming;
    delete previous;
    delete current;
    deleteRetired();
    // worker goes last (declared first): the convolvers above waited for their jobs. A shared worker may
    // still run other engines' jobs.
}

//==============================================================================
void ConvolutionEngine::prepare(const juce::dsp::ProcessSpec& newSpec)
{
    prepare(newSpec, {});
}

void ConvolutionEngine::prepare(const juce::dsp::ProcessSpec& newSpec,
                                const std::function<void()>& queueResponse)
{
    const std::lock_guard<std::mutex> lock(loaderLock); // waits for a load in progress, then holds the loader
    if (queueResponse)
        queueResponse(); // queues only (queueLock): the loader cannot take it while loaderLock is held here

    // The latest queued request wins, applied here on the calling thread.
    std::unique_ptr<Request> latest;
    int64_t taken = 0;
    {
        const std::lock_guard<std::mutex> queue(queueLock);
        if (!requests.empty())
            latest = std::move(requests.back());
        requests.clear();
        taken = requestsQueued.load();
    }
    if (latest != nullptr)
        applyRequest(*latest);

    spec = newSpec;
    auto instance = buildInstance();

    delete pending.exchange(nullptr);
    delete incoming;
    incoming = nullptr;
    delete previous;
    previous = nullptr;
    delete current;
    current = instance.release();
    deleteRetired();

    const int channels = static_cast<int>(juce::jmax<juce::uint32>(1, spec.numChannels));
    const int maxBlock = static_cast<int>(juce::jmax<juce::uint32>(1, spec.maximumBlockSize));
    crossfade.reset(spec.sampleRate, 0.05);
    fadeFollow = static_cast<float>(1.0 - std::exp(-1.0 / (0.01 * juce::jmax(1.0, spec.sampleRate))));
    crossfade.setCurrentAndTargetValue(1.0f);
    rampBuffer.setSize(2, maxBlock);
    fadeBuffer.setSize(channels, maxBlock);
    silentInput.setSize(2, maxBlock);
    silentInput.clear();
    makeInputHistory(static_cast<int>(juce::jlimit<juce::uint32>(1, 2, spec.numChannels)), current->irSize);
    currentIrSize.store(current->irSize);
    lateBase.store(0);
    rescuedBase.store(0);
    prepared = true;
    followedThread = {};
    lead = 0.0;
    lastCall = {};
    processingRate = spec.sampleRate;

    requestsFinished.store(juce::jmax(requestsFinished.load(), taken));
}

void ConvolutionEngine::reset()
{
    crossfade.setCurrentAndTargetValue(1.0f);
    if (current != nullptr)
        current->convolver->reset();
    // What the convolvers heard is gone: so is the kept input, and a response waiting to come in starts
    // from silence too.
    if (history != nullptr)
        history->clear();
    if (incoming != nullptr)
    {
        incoming->convolver->reset();
        incoming->primed = false;
    }
    if (previous != nullptr)
    {
        lateBase.fetch_add(previous->convolver->getLateCount());
        rescuedBase.fetch_add(previous->convolver->getRescuedCount());
        delete previous; // not on the audio thread: reset() is called while nothing is processing
        previous = nullptr;
    }
}

int ConvolutionEngine::getCurrentIRSize() const
{
    return currentIrSize.load();
}

int ConvolutionEngine::getLatency() const
{
    return 0;
}

void ConvolutionEngine::setNonRealtime(bool shouldBeNonRealtime) noexcept
{
    nonRealtime.store(shouldBeNonRealtime, std::memory_order_relaxed);
}

ConvolutionEngine::Statistics ConvolutionEngine::getStatistics() const noexcept
{
    Statistics statistics;
    statistics.late = lateBase.load(std::memory_order_relaxed);
    statistics.rescued = rescuedBase.load(std::memory_order_relaxed);
    for (const Instance* instance : {current, previous})
    {
        if (instance != nullptr)
        {
            statistics.late += instance->convolver->getLateCount();
            statistics.rescued += instance->convolver->getRescuedCount();
            statistics.convolverBytes += instance->convolver->getMemoryBytes();
        }
    }
    for (const Instance* instance : {current, previous, incoming})
        if (instance != nullptr && instance->grownHistory != nullptr)
            statistics.inputHistoryBytes += instance->grownHistory->getMemoryBytes();
    if (history != nullptr)
        statistics.inputHistoryBytes += history->getMemoryBytes();
    statistics.keptResponseBytes = keptResponseBytes.load(std::memory_order_acquire);
    return statistics;
}

void ConvolutionEngine::setKeepsLoadedResponse(bool shouldKeep)
{
    const std::lock_guard<std::mutex> lock(loaderLock);
    keepsLoadedResponse = shouldKeep;
}

void ConvolutionEngine::keepImpulse(juce::AudioBuffer<float> buffer, double sampleRate, Normalise normalise)
{
    impulse = std::move(buffer);
    originalSampleRate = sampleRate;
    wantsNormalise = normalise;
    keptResponseBytes.store(static_cast<size_t>(impulse.getNumChannels()) *
                                static_cast<size_t>(impulse.getNumSamples()) * sizeof(float),
                            std::memory_order_release);
}

//==============================================================================
void ConvolutionEngine::loadImpulseResponse(juce::AudioBuffer<float>&& buffer, double originalRate,
                                            Stereo stereo, Trim trimIt, Normalise normaliseIt)
{
    auto request = std::make_unique<Request>();
    request->buffer = std::move(buffer);
    request->sampleRate = originalRate;
    request->stereo = stereo;
    request->trim = trimIt;
    request->normalise = normaliseIt;
    enqueue(std::move(request));
}

void ConvolutionEngine::loadImpulseResponse(const juce::File& file, Stereo stereo, Trim trimIt,
                                            size_t maxSize, Normalise normaliseIt)
{
    auto request = std::make_unique<Request>();
    request->fromFile = true;
    request->file = file;
    request->maxSize = maxSize;
    request->stereo = stereo;
    request->trim = trimIt;
    request->normalise = normaliseIt;
    enqueue(std::move(request));
}

void ConvolutionEngine::enqueue(std::unique_ptr<Request> request)
{
    {
        const std::lock_guard<std::mutex> queue(queueLock);
        requests.push_back(std::move(request));
        requestsQueued.fetch_add(1);
    }
    loaderWake.post();
}

void ConvolutionEngine::setRebuildHandler(std::function<void()> handler)
{
    const std::lock_guard<std::mutex> lock(handlerLock);
    rebuildHandler = std::move(handler);
}

void ConvolutionEngine::requestRebuild() noexcept
{
    rebuildsAsked.fetch_add(1, std::memory_order_acq_rel);
    loaderWake.post();
}

bool ConvolutionEngine::waitForPendingLoads(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto pending = [this]
    {
        // A rebuild is answered only after what its handler queued is built: read in this order, an
        // answered rebuild's request is counted in both of the counts after it.
        if (rebuildsAnswered.load(std::memory_order_acquire) < rebuildsAsked.load(std::memory_order_acquire))
            return true;
        const auto queued = requestsQueued.load();
        return requestsFinished.load() < queued;
    };
    while (pending())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    return true;
}

//==============================================================================
void ConvolutionEngine::loaderLoop()
{
    // Loading is ordinary work: never in the real-time class of a thread that happened to create the engine.
    setCurrentThreadPriority({});
    setCurrentThreadName("selvo loader");
    disableDenormalsOnThisThread();
    for (;;)
    {
        loaderWake.wait();
        deleteRetired();
        if (quitLoader.load())
            return;

        for (;;)
        {
            // A rebuild first: what its handler queues is built below, with anything queued meanwhile.
            const int64_t asked = rebuildsAsked.load(std::memory_order_acquire);
            if (asked != rebuildsTaken)
            {
                rebuildsTaken = asked;
                const std::lock_guard<std::mutex> lock(handlerLock);
                if (rebuildHandler)
                    rebuildHandler();
            }
            if (buildLatestRequest())
                continue;
            rebuildsAnswered.store(rebuildsTaken, std::memory_order_release);
            if (rebuildsAsked.load(std::memory_order_acquire) == rebuildsTaken)
                break;
        }
    }
}

bool ConvolutionEngine::buildLatestRequest()
{
    const std::lock_guard<std::mutex> lock(loaderLock);
    std::unique_ptr<Request> latest;
    int64_t taken = 0;
    {
        const std::lock_guard<std::mutex> queue(queueLock);
        if (requests.empty())
            return false;
        // Only the latest matters: each request replaces the whole response.
        latest = std::move(requests.back());
        requests.clear();
        taken = requestsQueued.load();
    }
    applyRequest(*latest);
    publish(buildInstance());
    requestsFinished.store(juce::jmax(requestsFinished.load(), taken));
    return true;
}

bool ConvolutionEngine::aheadOfWallClock(size_t numSamples) noexcept
{
    // A live stream is processed at the pace of the clock: a host may run some way ahead (several blocks
    // within one device buffer, or processing in advance), never without bound. The lead is the audio
    // processed beyond the wall time since the stream was last on time. Once it exceeds a few blocks and
    // 100 ms, the stream is being rendered faster than real time: a partition's deadline is then only a
    // place in the audio, nobody listens at it, and waiting there for a job still running costs time
    // only. (Even a live stream that far ahead can afford the wait: it is still ahead after it.)
    const auto now = std::chrono::steady_clock::now();
    if (lastCall != std::chrono::steady_clock::time_point{})
        lead = juce::jmax(0.0, lead - std::chrono::duration<double>(now - lastCall).count());
    lastCall = now;

    const double blockSeconds = static_cast<double>(rampBuffer.getNumSamples()) / processingRate;
    const bool ahead = lead > juce::jmax(0.1, 4.0 * blockSeconds);
    lead += static_cast<double>(numSamples) / processingRate;
    return ahead;
}

void ConvolutionEngine::applyRequest(Request& request)
{
    irload::Decoded decoded;
    if (request.fromFile)
    {
        decoded = irload::readFile(request.file, request.maxSize);
        lastFileDecoding.store(decoded.buffer.getNumSamples() > 0 ? FileDecoding::decoded
                                                                  : FileDecoding::failed);
    }
    else
        decoded = {std::move(request.buffer), request.sampleRate};

    keepImpulse(irload::asKept(std::move(decoded.buffer), request.stereo, request.trim), decoded.sampleRate,
                request.normalise);
}

std::unique_ptr<ConvolutionEngine::Instance> ConvolutionEngine::buildInstance()
{
    auto response = irload::forProcessingRate(impulse, originalSampleRate, spec.sampleRate, wantsNormalise);

    auto instance = std::make_unique<Instance>();
    instance->irSize = response.getNumSamples();
    if (response.getNumSamples() == 0 || response.getNumChannels() == 0)
        response = unitImpulse(); // what JUCE's engine convolves with when the response is empty

    if (!keepsLoadedResponse)
    {
        // Built once: the owner queues the response again before the next prepare().
        keepImpulse(unitImpulse(), 44100.0, Normalise::no);
    }

    const int maxBlock = static_cast<int>(juce::jmax<juce::uint32>(1, spec.maximumBlockSize));
    const int channels = static_cast<int>(juce::jlimit<juce::uint32>(1, 2, spec.numChannels));
    const auto layout = choosePartitionLayout(response.getNumSamples(), maxBlock, layoutOptions);
    instance->convolver = std::make_unique<PartitionedConvolver>(
        response.getArrayOfReadPointers(), response.getNumChannels(), response.getNumSamples(), channels,
        maxBlock, layout, worker.get());
    return instance;
}

void ConvolutionEngine::publish(std::unique_ptr<Instance> instance)
{
    prime(*instance);
    // A response the audio thread has not taken yet is replaced: only the latest is ever installed.
    delete pending.exchange(instance.release(), std::memory_order_acq_rel);
}

void ConvolutionEngine::deleteRetired()
{
    const std::lock_guard<std::mutex> lock(retireReadLock);
    for (;;)
    {
        const uint32_t r = retireRead.load(std::memory_order_relaxed);
        if (r == retireWrite.load(std::memory_order_acquire))
            return;
        Instance* instance = retired[r % retireCapacity].exchange(nullptr, std::memory_order_acq_rel);
        retireRead.store(r + 1, std::memory_order_release);
        delete instance; // waits for the worker's jobs of its convolver
    }
}

} // namespace kov::selvo
