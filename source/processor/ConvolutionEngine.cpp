/*
 * Turns requested impulse responses into convolvers and runs them on audio blocks. A load queues a
 * Request and wakes the loader thread, which takes the newest, conditions it with the irload
 * steps, builds an Instance and leaves it in pending. The audio thread makes that one current,
 * keeps the old one as previous during the crossfade, then sends it back through the retired ring,
 * because deleting may wait. prepare() does the loader's work on its caller under loaderLock and
 * has to come first: until then process() leaves the block as it is.
 */
#include "processor/ConvolutionEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>

namespace selvo
{
//==============================================================================
namespace irload
{
Decoded readFile(const juce::File& file, size_t maxLength)
{
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(
        manager.createReaderFor(std::make_unique<juce::FileInputStream>(file)));

    if (reader == nullptr)
        return {};

    const double rate = reader->sampleRate;
    if (!(rate >= minFileSampleRate && rate <= maxFileSampleRate)) // also NaN
        return {};

    // The header's length is not trusted: it may be negative or far beyond the data.
    const auto longest = static_cast<juce::int64>(maxFileSeconds * rate);
    // A negative length from the header becomes 0 here, which later steps treat as an empty
    // response.
    auto lengthToLoad = juce::jlimit<juce::int64>(0, longest, reader->lengthInSamples);

    // WAV and AIFF hold plain frames, so the file's size bounds their number. Reading past the data would
    // give a constant, not silence (full scale for 8-bit files), that trimming could not remove.
    const auto& format = reader->getFormatName();
    if ((format == juce::WavAudioFormat().getFormatName() ||
         format == juce::AiffAudioFormat().getFormatName()) &&
        reader->input != nullptr)
    {
        // Stereo at 24 bits gives 2 x 24 / 8 = 6 bytes a frame, so a 600-byte file holds at most
        // 100 frames. The floor of 1 keeps the division below from dividing by zero. The file size
        // includes the header, so the bound is slightly generous.
        const auto frameBytes = std::max<juce::uint64>(1, static_cast<juce::uint64>(reader->numChannels) *
                                                              reader->bitsPerSample / 8);
        const auto fileBytes =
            static_cast<juce::uint64>(std::max<juce::int64>(0, reader->input->getTotalLength()));
        const auto fileFrames = static_cast<juce::int64>(fileBytes / frameBytes);
        lengthToLoad = std::min(lengthToLoad, fileFrames);
    }
    // 0 means no limit. A larger limit is capped at the int range because the buffer's length is
    // an int.
    if (maxLength != 0)
        lengthToLoad = juce::jmin(lengthToLoad, static_cast<juce::int64>(juce::jmin<size_t>(
                                                    maxLength, std::numeric_limits<int>::max())));

    // Files with more than two channels keep their first two; nothing is mixed down.
    const int channels = reader->numChannels >= 2 ? 2 : 1;
    Decoded result{{channels, static_cast<int>(lengthToLoad)}, rate};
    reader->read(result.buffer.getArrayOfWritePointers(), result.buffer.getNumChannels(), 0,
                 result.buffer.getNumSamples());

    // A damaged floating-point file can hold NaNs and infinities; one would make every later output sample
    // of the convolution non-finite. They read as silence.
    for (int c = 0; c < result.buffer.getNumChannels(); ++c)
    {
        float* data = result.buffer.getWritePointer(c);
        std::replace_if(
            data, data + result.buffer.getNumSamples(), [](float x) { return !std::isfinite(x); }, 0.0f);
    }
    return result;
}

juce::AudioBuffer<float> fixNumChannels(juce::AudioBuffer<float> buffer, Stereo stereo)
{
    // Stereo::no keeps the first channel alone, not a mix of both.
    const int channels = juce::jmin(buffer.getNumChannels(), stereo == Stereo::yes ? 2 : 1);
    const int samples = buffer.getNumSamples();
    if (channels == buffer.getNumChannels() && channels > 0 && samples > 0)
        return buffer;

    juce::AudioBuffer<float> result(channels, samples);
    for (int c = 0; c != channels; ++c)
        result.copyFrom(c, 0, buffer.getReadPointer(c), samples);

    // No samples or no channels: a unit impulse takes their place, so the engine passes sound
    // through instead of going silent.
    if (result.getNumSamples() == 0 || result.getNumChannels() == 0)
    {
        result.setSize(1, 1);
        result.setSample(0, 0, 1.0f);
    }
    return result;
}

juce::AudioBuffer<float> trim(juce::AudioBuffer<float> buffer)
{
    // As a gain, -80 dB is 0.0001.
    const auto threshold = juce::Decibels::decibelsToGain(-80.0f);
    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();

    // Both counts start at the full length and shrink to the smallest over the channels, so no
    // channel loses an audible sample and they stay aligned. With 1000 samples, left audible from
    // 10 to 899 and right from 20 to 949, leading is 10, trailing is 50 and 940 samples remain.
    std::ptrdiff_t leading = samples;
    std::ptrdiff_t trailing = samples;
    const auto aboveThreshold = [threshold](float sample) { return std::abs(sample) >= threshold; };

    for (int c = 0; c < channels; ++c)
    {
        const float* begin = buffer.getReadPointer(c);
        const float* end = begin + samples;
        leading = juce::jmin(leading, std::distance(begin, std::find_if(begin, end, aboveThreshold)));
        trailing = juce::jmin(trailing,
                              std::distance(std::make_reverse_iterator(end),
                                            std::find_if(std::make_reverse_iterator(end),
                                                         std::make_reverse_iterator(begin), aboveThreshold)));
    }

    // No channel reached the threshold. An empty buffer also ends here, as 0 equals 0.
    if (leading == samples)
    {
        juce::AudioBuffer<float> silent(channels, 1);
        silent.clear();
        return silent;
    }

    if (leading == 0 && trailing == 0)
        return buffer;

    const int length = juce::jmax(1, samples - static_cast<int>(leading + trailing));
    juce::AudioBuffer<float> result(channels, length);
    for (int c = 0; c < channels; ++c)
        result.copyFrom(c, 0, buffer.getReadPointer(c, static_cast<int>(leading)), length);
    return result;
}

void normalise(juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();

    // Summed in single precision, sample by sample, as JUCE does.
    float largestEnergy = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* data = buffer.getReadPointer(c);
        const float energy = std::accumulate(data, data + samples, 0.0f,
                                             [](float sum, float sample) { return sum + sample * sample; });
        largestEnergy = juce::jmax(largestEnergy, energy);
    }

    // One factor for all channels keeps their balance. Channel energies of 4 and 1 give 0.125 / 2
    // = 0.0625 for both. Near-silence is left alone, which also avoids a division by zero.
    const float factor = largestEnergy < 1e-8f ? 1.0f : 0.125f / std::sqrt(largestEnergy);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::multiply(buffer.getWritePointer(c), factor, samples);
}

juce::AudioBuffer<float> resample(const juce::AudioBuffer<float>& buffer, double sourceRate, double destRate)
{
    // Equal rates skip the interpolator, so the samples come through unchanged.
    if (sourceRate == destRate)
        return buffer;

    // Source samples used up per output sample: from 96 kHz to 48 kHz the ratio is 2, and 48000
    // samples become 24000.
    const double ratio = sourceRate / destRate;

    // The source only reads the buffer it refers to.
    juce::MemoryAudioSource memorySource(const_cast<juce::AudioBuffer<float>&>(buffer), false);
    // The false leaves ownership of memorySource here; it lives on the stack and must not be
    // deleted by the resampler.
    juce::ResamplingAudioSource resampler(&memorySource, false, buffer.getNumChannels());

    const int length = juce::roundToInt(juce::jmax(1.0, buffer.getNumSamples() / ratio));
    resampler.setResamplingRatio(ratio);
    resampler.prepareToPlay(length, sourceRate);

    juce::AudioBuffer<float> result(buffer.getNumChannels(), length);
    // The whole response is rendered as a single block, which is why prepareToPlay() was given the
    // full length.
    resampler.getNextAudioBlock({&result, 0, result.getNumSamples()});
    return result;
}

juce::AudioBuffer<float> forProcessingRate(const juce::AudioBuffer<float>& buffer, double sourceRate,
                                           double processingRate, Normalise wantsNormalise)
{
    auto result = resample(buffer, sourceRate, processingRate);
    // Normalising has to follow resampling, since the energy is a sum over samples and changes
    // with their number. The other branch makes up for the changed count: from 44.1 kHz to 88.2
    // kHz there are twice as many samples, so each is scaled by 0.5.
    if (wantsNormalise == Normalise::yes)
        normalise(result);
    else
        result.applyGain(static_cast<float>(sourceRate / processingRate));
    return result;
}
} // namespace irload

//==============================================================================
struct ConvolutionEngine::Instance
{
    std::unique_ptr<PartitionedConvolver> convolver;
    // Length after resampling, taken before an empty response is swapped for the unit impulse, so
    // it can be 0 while the convolver runs with one sample.
    int irSize = 0;
};

struct ConvolutionEngine::Request
{
    // Selects the fields that count: file and maxSize when true, buffer and sampleRate when false.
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

ConvolutionEngine::ConvolutionEngine() : worker(std::make_unique<ConvolutionWorker>()), impulse(unitImpulse())
{
    for (auto& slot : retired)
        slot.store(nullptr);
    // Started last, once the slots are cleared, because the loop may touch any of the engine's
    // state at once.
    loader = std::thread([this] { loaderLoop(); });
}

ConvolutionEngine::~ConvolutionEngine()
{
    // The flag is set before the post, so the loader sees it on waking. Joining before the deletes
    // below ensures that nothing is published or retired by the loader afterwards.
    quitLoader.store(true);
    loaderWake.post();
    loader.join();

    delete pending.exchange(nullptr);
    delete previous;
    delete current;
    deleteRetired();
    // worker goes last (declared first): the convolvers above waited for their jobs.
}

//==============================================================================
void ConvolutionEngine::prepare(const juce::dsp::ProcessSpec& newSpec)
{
    const std::lock_guard<std::mutex> lock(loaderLock); // waits for a load in progress

    // The latest queued request wins, applied here on the calling thread.
    std::unique_ptr<Request> latest;
    int64_t taken = 0;
    {
        const std::lock_guard<std::mutex> queue(queueLock);
        if (!requests.empty())
            latest = std::move(requests.back());
        requests.clear();
        // Requests are counted under queueLock, so this number covers everything just removed from
        // the queue and nothing that arrives later.
        taken = requestsQueued.load();
    }
    if (latest != nullptr)
        applyRequest(*latest);

    // buildInstance() reads spec, so it has to be set first; the request was applied above because
    // impulse is read there too.
    spec = newSpec;
    auto instance = buildInstance();

    // Anything still pending was built for the old spec. Dropping it loses no response, since the
    // new instance comes from the same stored impulse.
    delete pending.exchange(nullptr);
    delete previous;
    previous = nullptr;
    delete current;
    current = instance.release();
    deleteRetired();

    // A spec with zero channels or a zero block size is raised to 1, so the buffers are never
    // empty and process() can always advance.
    const int channels = static_cast<int>(juce::jmax<juce::uint32>(1, spec.numChannels));
    const int maxBlock = static_cast<int>(juce::jmax<juce::uint32>(1, spec.maximumBlockSize));
    crossfade.reset(spec.sampleRate, 0.05);
    // Value and target both at 1 means no fade is running: the new convolver takes over at once.
    crossfade.setCurrentAndTargetValue(1.0f);
    rampBuffer.setSize(1, maxBlock);
    fadeBuffer.setSize(channels, maxBlock);
    // Two channels are enough, as the convolver is built with at most two.
    silentInput.setSize(2, maxBlock);
    silentInput.clear();
    currentIrSize.store(current->irSize);
    lateBase.store(0);
    rescuedBase.store(0);
    prepared = true;
    // The default id matches no running thread, so the next process() call sets the worker's
    // priority afresh.
    followedThread = {};

    // The maximum keeps the count from going backwards. It is stored last, so a waiting caller
    // sees the load finished only when its convolver is in place.
    requestsFinished.store(juce::jmax(requestsFinished.load(), taken));
}

void ConvolutionEngine::reset()
{
    // Ends a running fade on the spot: current alone is heard from the next block. A response
    // still in pending stays there and is installed by the next process() call.
    crossfade.setCurrentAndTargetValue(1.0f);
    if (current != nullptr)
        current->convolver->reset();
    if (previous != nullptr)
    {
        // The counts of the outgoing convolver move into the bases before it is deleted, so the
        // totals do not drop.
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

int64_t ConvolutionEngine::countOverConvolvers(const std::atomic<int64_t>& base,
                                               int64_t (PartitionedConvolver::*count)()
                                                   const noexcept) const noexcept
{
    // The base holds the counts of convolvers already handed back; the live ones add their own. A
    // base of 3 with 1 from current and 2 from previous gives 6.
    int64_t total = base.load(std::memory_order_relaxed);
    for (const Instance* instance : {current, previous})
        if (instance != nullptr)
            total += (instance->convolver.get()->*count)();
    return total;
}

int64_t ConvolutionEngine::getLateCount() const noexcept
{
    return countOverConvolvers(lateBase, &PartitionedConvolver::getLateCount);
}

int64_t ConvolutionEngine::getRescuedCount() const noexcept
{
    return countOverConvolvers(rescuedBase, &PartitionedConvolver::getRescuedCount);
}

size_t ConvolutionEngine::getMemoryBytes() const noexcept
{
    size_t bytes = 0;
    if (current != nullptr)
        bytes += current->convolver->getMemoryBytes();
    if (previous != nullptr)
        bytes += previous->convolver->getMemoryBytes();
    return bytes;
}

void ConvolutionEngine::setLayoutOptions(const PartitionLayoutOptions& options)
{
    // Waits for a build in progress, which reads these options under the same lock.
    const std::lock_guard<std::mutex> lock(loaderLock);
    layoutOptions = options;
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
    {
        const std::lock_guard<std::mutex> queue(queueLock);
        requests.push_back(std::move(request));
        // Raised under the same lock as the push, so whoever empties the queue reads a count that
        // matches what it took.
        requestsQueued.fetch_add(1);
    }
    loaderWake.post();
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
    {
        const std::lock_guard<std::mutex> queue(queueLock);
        requests.push_back(std::move(request));
        requestsQueued.fetch_add(1);
    }
    loaderWake.post();
}

bool ConvolutionEngine::waitForPendingLoads(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Requests that were overtaken count as finished too: three loads queued in quick succession
    // may need one build, which moves the finished count up by 3. Both counters are read again on
    // each pass, so a load queued meanwhile extends the wait. With a timeout of 0 this still
    // returns true if nothing is pending.
    while (requestsFinished.load() < requestsQueued.load())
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
    // Resampling a fading tail can produce denormal floats, which many processors handle very
    // slowly.
    disableDenormalsOnThisThread();
    for (;;)
    {
        // New requests, retired instances and shutdown all post here, so a wake-up does not imply
        // that a request is waiting.
        loaderWake.wait();
        deleteRetired();
        if (quitLoader.load())
            return;

        // Runs until the queue is empty, since a request may arrive during a build. The wake-up it
        // posted then finds nothing left to load, which is harmless.
        for (;;)
        {
            // Taken anew for each request, so prepare() can get in between two builds.
            const std::lock_guard<std::mutex> lock(loaderLock);
            std::unique_ptr<Request> latest;
            int64_t taken = 0;
            {
                const std::lock_guard<std::mutex> queue(queueLock);
                if (requests.empty())
                    break;
                // Only the latest matters: each request replaces the whole response.
                latest = std::move(requests.back());
                requests.clear();
                taken = requestsQueued.load();
            }
            applyRequest(*latest);
            publish(buildInstance());
            // Only after publish(), so that waitForPendingLoads() returning true means the
            // instance was already handed over.
            requestsFinished.store(juce::jmax(requestsFinished.load(), taken));
        }
    }
}

void ConvolutionEngine::applyRequest(Request& request)
{
    irload::Decoded decoded;
    if (request.fromFile)
        decoded = irload::readFile(request.file, request.maxSize);
    else
        decoded = {std::move(request.buffer), request.sampleRate};

    // These members outlive the request: the impulse is kept at its original rate, so a later
    // prepare() at another rate resamples from the source and not from an already resampled copy.
    wantsNormalise = request.normalise;
    originalSampleRate = decoded.sampleRate;
    // Channels are fixed before trimming, so a dropped second channel has no say in where the cut
    // falls. An unreadable file arrives empty and becomes the unit impulse; it does not keep the
    // previous response.
    auto fixed = irload::fixNumChannels(std::move(decoded.buffer), request.stereo);
    impulse = request.trim == Trim::yes ? irload::trim(std::move(fixed)) : std::move(fixed);
}

std::unique_ptr<ConvolutionEngine::Instance> ConvolutionEngine::buildInstance()
{
    auto response = irload::forProcessingRate(impulse, originalSampleRate, spec.sampleRate, wantsNormalise);

    auto instance = std::make_unique<Instance>();
    instance->irSize = response.getNumSamples();
    if (response.getNumSamples() == 0 || response.getNumChannels() == 0)
        response = unitImpulse(); // what JUCE's engine convolves with when the response is empty

    const int maxBlock = static_cast<int>(juce::jmax<juce::uint32>(1, spec.maximumBlockSize));
    const int channels = static_cast<int>(juce::jlimit<juce::uint32>(1, 2, spec.numChannels));
    // Chosen from the resampled length, so the same file can get another layout at another rate.
    const auto layout = choosePartitionLayout(response.getNumSamples(), maxBlock, layoutOptions);
    instance->convolver = std::make_unique<PartitionedConvolver>(
        response.getArrayOfReadPointers(), response.getNumChannels(), response.getNumSamples(), channels,
        maxBlock, layout, worker.get());
    return instance;
}

// Both sides use exchange() on pending, so each instance ends up with exactly one owner: the audio
// thread if it got there first, otherwise this call, which deletes it.
void ConvolutionEngine::publish(std::unique_ptr<Instance> instance)
{
    // A response the audio thread has not taken yet is replaced: only the latest is ever installed.
    delete pending.exchange(instance.release(), std::memory_order_acq_rel);
}

// Hands an instance to the loader without blocking. On false the ring is full and the caller still
// owns the instance; on true it may be deleted at any moment and must not be touched again.
bool ConvolutionEngine::retire(Instance* instance) noexcept
{
    const uint32_t w = retireWrite.load(std::memory_order_relaxed);
    // Unsigned subtraction stays right when the counters wrap: w = 2 and a read count of
    // 4294967290 give 8 slots in use.
    if (w - retireRead.load(std::memory_order_acquire) >= retireCapacity)
        return false; // the loader is behind: try again on the next call
    // The slot is filled before the write count moves, so a reader that sees the new count also
    // sees the pointer.
    retired[w % retireCapacity].store(instance, std::memory_order_release);
    retireWrite.store(w + 1, std::memory_order_release);
    loaderWake.post();
    return true;
}

void ConvolutionEngine::deleteRetired()
{
    // The loader, prepare() and the destructor all come here; the lock leaves the ring with one
    // reader at a time. The audio thread does not take it.
    const std::lock_guard<std::mutex> lock(retireReadLock);
    for (;;)
    {
        const uint32_t r = retireRead.load(std::memory_order_relaxed);
        if (r == retireWrite.load(std::memory_order_acquire))
            return;
        // The slot is emptied before the read count frees it for reuse, so this cannot take a
        // pointer written for a later turn. Deleting comes last because it may wait, and the slot
        // is already free by then.
        Instance* instance = retired[r % retireCapacity].exchange(nullptr, std::memory_order_acq_rel);
        retireRead.store(r + 1, std::memory_order_release);
        delete instance; // waits for the worker's jobs of its convolver
    }
}

//==============================================================================
void ConvolutionEngine::process(const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    if (!prepared || current == nullptr)
        return;

    // The worker follows the scheduling class of the thread that processes, one step below: again whenever
    // another thread takes over (a host may process a first block on the thread that prepared it, in the
    // normal class, before its real-time audio thread starts). Comparing thread ids costs no system call.
    if (const auto caller = std::this_thread::get_id(); caller != followedThread)
    {
        followedThread = caller;
        worker->followPriority(getCurrentThreadPriority());
    }

    const auto& block = context.getOutputBlock();
    const size_t numSamples = block.getNumSamples();
    // The block size prepared for. A longer block is split to fit the buffers: 1200 samples with a
    // limit of 512 run as 512, 512 and 176.
    const size_t maxBlock = static_cast<size_t>(rampBuffer.getNumSamples());

    for (size_t start = 0; start < numSamples; start += maxBlock)
        processChunk(block, start, juce::jmin(maxBlock, numSamples - start));
}

void ConvolutionEngine::processChunk(const juce::dsp::AudioBlock<float>& block, size_t start,
                                     size_t count) noexcept
{
    // Read once per chunk, so both convolvers of a crossfade run in the same mode.
    const bool synchronous = nonRealtime.load(std::memory_order_relaxed);
    const int n = static_cast<int>(count);
    const int blockChannels = static_cast<int>(block.getNumChannels());

    // The faded-out response goes back to the loader for deletion.
    if (previous != nullptr && !crossfade.isSmoothing())
    {
        // Read before retire(), since the loader may delete the instance as soon as it has it.
        // They are added to the bases only on success; otherwise previous is still counted as
        // live.
        const int64_t late = previous->convolver->getLateCount();
        const int64_t rescued = previous->convolver->getRescuedCount();
        // With a full ring previous stays set, which holds back the next response as well, and the
        // following chunk tries again.
        if (retire(previous))
        {
            lateBase.fetch_add(late, std::memory_order_relaxed);
            rescuedBase.fetch_add(rescued, std::memory_order_relaxed);
            previous = nullptr;
        }
    }

    // A response prepared by the loader replaces the current one, unless a crossfade is still running.
    if (previous == nullptr)
    {
        if (Instance* next = pending.exchange(nullptr, std::memory_order_acq_rel))
        {
            previous = current;
            current = next;
            currentIrSize.store(current->irSize, std::memory_order_relaxed);
            // The last fade left the value at 0. Without the jump back to 1, a target of 0 would
            // start no ramp and the switch would be abrupt. At 48 kHz the ramp takes 2400 samples.
            crossfade.setCurrentAndTargetValue(1.0f);
            crossfade.setTargetValue(0.0f);
        }
    }

    const auto run = [&](Instance& instance, float* const* channels, int numChannels)
    {
        const int convolverChannels = instance.convolver->getNumChannels();
        float* io[2] = {nullptr, nullptr};
        for (int c = 0; c < convolverChannels; ++c)
            io[c] = c < numChannels ? channels[c] : silentInput.getWritePointer(c);
        // Cleared on each run because the convolver works in place and leaves its output there.
        // With a mono block and a two-channel convolver, the second channel gets silence and its
        // output is dropped.
        if (numChannels < convolverChannels)
            silentInput.clear(0, n);
        instance.convolver->process(io, io, n, synchronous);
        // Channels past the convolver's copy the first one.
        for (int c = convolverChannels; c < numChannels; ++c)
            std::copy(channels[0], channels[0] + n, channels[c]);
    };

    float* channels[8] = {};
    const int numChannels = juce::jmin(blockChannels, 8);
    for (int c = 0; c < numChannels; ++c)
        channels[c] = block.getChannelPointer(static_cast<size_t>(c)) + start;

    if (previous != nullptr && crossfade.isSmoothing())
    {
        // JUCE's crossover: old x ramp + new x (1 - ramp), the ramp falling from 1 to 0 over 50 ms.
        float* ramp = rampBuffer.getWritePointer(0);
        // Once the ramp reaches 0 it stays there, so a fade that ends inside the chunk leaves the
        // rest to the new response alone.
        for (int i = 0; i < n; ++i)
            ramp[i] = crossfade.getNextValue();

        const int fadeChannels = juce::jmin(numChannels, fadeBuffer.getNumChannels());
        float* fade[8] = {};
        for (int c = 0; c < fadeChannels; ++c)
        {
            // Both convolvers need the same dry input and each overwrites what it is given, so the
            // old one works on a copy.
            fade[c] = fadeBuffer.getWritePointer(c);
            std::copy(channels[c], channels[c] + n, fade[c]);
        }
        run(*previous, fade, fadeChannels);
        for (int c = 0; c < fadeChannels; ++c)
            juce::FloatVectorOperations::multiply(fade[c], ramp, n);

        // Turns the ramp into its complement for the new response: 0.75 becomes -0.75, then 0.25.
        // The old output has to be scaled before this.
        juce::FloatVectorOperations::multiply(ramp, -1.0f, n);
        juce::FloatVectorOperations::add(ramp, 1.0f, n);

        run(*current, channels, numChannels);
        for (int c = 0; c < fadeChannels; ++c)
        {
            juce::FloatVectorOperations::multiply(channels[c], ramp, n);
            juce::FloatVectorOperations::add(channels[c], fade[c], n);
        }

        // Handing the old convolver back as soon as the fade ends lets the next chunk install a
        // waiting response. If the ring is full, the check at the top of the next chunk repeats
        // the attempt.
        if (!crossfade.isSmoothing())
        {
            const int64_t late = previous->convolver->getLateCount();
            const int64_t rescued = previous->convolver->getRescuedCount();
            if (retire(previous))
            {
                lateBase.fetch_add(late, std::memory_order_relaxed);
                rescuedBase.fetch_add(rescued, std::memory_order_relaxed);
                previous = nullptr;
            }
        }
    }
    else
    {
        // Without a fade, the current convolver works directly in the block and no copy is made.
        run(*current, channels, numChannels);
    }
}
} // namespace selvo
