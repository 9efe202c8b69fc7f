// The engine's kept input and the priming of new convolvers with it, so that a new response starts with the
// tail the old one has built up instead of from silence.
//
// The audio thread appends every block's input to the ring (processSlice). When the loader has built a
// convolver it copies the latest input, as long as the new response, from the ring and runs it through the
// new convolver (prime: a snapshot checked for being overwritten while copied); then again the input that
// arrived meanwhile, until less than a block is missing. The audio thread takes the instance over and feeds
// it what is still missing, at most two blocks' worth per block (catchUp), and hands over once it has heard
// everything up to the current block. Offline (synchronous) it catches up at once.
//
// The ring is as long as the longest response in use plus a margin for the time between a snapshot and the
// hand-over: prepare() sizes it for the response it builds, and a longer response brings a longer ring,
// filled by the loader from its snapshot, which the audio thread takes over with it.

#include "engine/ConvolutionEngine.h"

#include <algorithm>
#include <vector>

namespace kov::selvo
{
namespace
{
// Samples held beyond the longest response: the time from a snapshot to the hand-over (the loader's copy,
// its last pass and a crossfade still running) is far shorter at any rate the engine runs.
constexpr int historySlack = 16384;

// Feeds count samples of every channel of `input` from offset on to a convolver that is not yet playing, on
// the loader, through a scratch block (the input stays as it was: it may fill a grown ring). Leading silence
// is skipped when the convolver has heard nothing yet: it would leave the convolver as it is. In calls of at
// most the block size the convolver was built for, as the audio thread makes them. True when it fed
// anything.
bool feed(PartitionedConvolver& convolver, const std::vector<std::vector<float>>& input, size_t offset,
          int count, int maxBlock, bool skipSilence)
{
    int start = 0;
    if (skipSilence)
    {
        start = count;
        for (const auto& channel : input)
        {
            const auto* first = channel.data() + offset;
            const auto* found = std::find_if(first, first + start, [](float x) { return x != 0.0f; });
            start = static_cast<int>(found - first);
        }
    }
    if (start >= count)
        return false;
    std::vector<float> scratch[2];
    float* io[2] = {nullptr, nullptr};
    for (size_t c = 0; c < input.size() && c < 2; ++c)
    {
        scratch[c].resize(static_cast<size_t>(maxBlock));
        io[c] = scratch[c].data();
    }
    for (int done = start; done < count;)
    {
        const int n = std::min(maxBlock, count - done);
        for (size_t c = 0; c < input.size() && c < 2; ++c)
            std::copy_n(input[c].data() + offset + static_cast<size_t>(done), n, io[c]);
        convolver.process(io, io, n, true);
        done += n;
    }
    return true;
}
} // namespace

void ConvolutionEngine::makeInputHistory(int numChannels, int irSize)
{
    history = std::make_unique<InputHistory>(numChannels, irSize + historySlack);
    historyInUse.store(history.get(), std::memory_order_release);
    const int maxBlock = static_cast<int>(juce::jmax<juce::uint32>(1, spec.maximumBlockSize));
    catchUpBuffer.setSize(numChannels, maxBlock);
}

void ConvolutionEngine::prime(Instance& instance)
{
    const InputHistory* source = historyInUse.load(std::memory_order_acquire);
    if (source == nullptr || source->getNumChannels() != instance.convolver->getNumChannels())
        return;
    const int channels = source->getNumChannels();
    const int maxBlock = static_cast<int>(juce::jmax<juce::uint32>(1, spec.maximumBlockSize));
    const int window = juce::jmin(instance.convolver->getIrLength(), source->getCapacity() - historySlack);

    // Everything copied, in order from `from`: it fills a grown ring too.
    std::vector<std::vector<float>> copied(static_cast<size_t>(channels));
    const auto copyRange = [&](int64_t start, int count)
    {
        const size_t at = copied[0].size();
        float* into[2] = {nullptr, nullptr};
        for (size_t c = 0; c < copied.size(); ++c)
        {
            copied[c].resize(at + static_cast<size_t>(count));
            into[c] = copied[c].data() + at;
        }
        if (source->copy(start, count, into))
            return true;
        for (auto& c : copied)
            c.resize(at);
        return false;
    };

    int64_t from = 0, until = 0;
    bool snapped = false;
    for (int attempt = 0; attempt < 4 && !snapped; ++attempt)
    {
        until = source->getWritten();
        from = juce::jmax<int64_t>(source->oldestHeld(), until - window);
        snapped = copyRange(from, static_cast<int>(until - from));
    }
    // A longer response needs a longer ring for the next swap, primed or not. It holds what was copied, or,
    // unprimed, nothing: the audio thread then starts it empty at the hand-over.
    const auto grow = [&](bool withCopy)
    {
        if (instance.irSize + historySlack <= source->getCapacity())
            return;
        auto grown = std::make_unique<InputHistory>(channels, instance.irSize + historySlack);
        if (withCopy)
        {
            grown->startAt(from);
            const float* rows[2] = {nullptr, nullptr};
            for (size_t c = 0; c < copied.size(); ++c)
                rows[c] = copied[c].data();
            grown->write(rows, channels, static_cast<int>(until - from));
        }
        instance.grownHistory = std::move(grown);
    };
    // The audio thread kept overwriting what was to be copied (the loader far behind it): hand over
    // unprimed, a fresh convolver, as one built without the kept input would be.
    const auto giveUp = [&]
    {
        instance.convolver->reset();
        grow(false);
    };

    if (!snapped)
        return giveUp();
    bool heardAny = feed(*instance.convolver, copied, 0, static_cast<int>(until - from), maxBlock, true);

    // What arrived while that ran, until less than a block is left for the audio thread: from the ring the
    // audio thread writes now (it may have taken over a longer one meanwhile; positions count on across
    // rings, and a ring is deleted only by this thread).
    for (int pass = 0; pass < 16; ++pass)
    {
        source = historyInUse.load(std::memory_order_acquire);
        const int64_t now = source->getWritten();
        if (now - until <= maxBlock)
            break;
        const size_t at = copied[0].size();
        if (!copyRange(until, static_cast<int>(now - until)))
            return giveUp();
        heardAny =
            feed(*instance.convolver, copied, at, static_cast<int>(now - until), maxBlock, !heardAny) ||
            heardAny;
        until = now;
    }
    // Left far behind (a loader much slower than the audio): the audio thread could not catch up within
    // the ring's margin, and a convolver whose input skipped would sound wrong for a whole response.
    if (source->getWritten() - until > historySlack / 2)
        return giveUp();
    instance.primed = true;
    instance.primedUntil = until;
    grow(true);
}

bool ConvolutionEngine::catchUp(Instance& instance, bool synchronous) noexcept
{
    const int64_t written = history->getWritten();
    if (!instance.primed || instance.primedUntil > written || instance.primedUntil < history->oldestHeld())
        return true; // nothing to catch up with (or the ring no longer holds it): hand over as built

    const int maxBlock = catchUpBuffer.getNumSamples();
    const int channels = catchUpBuffer.getNumChannels();
    int64_t budget = written - instance.primedUntil;
    if (!synchronous)
        budget = juce::jmin<int64_t>(budget, 2 * static_cast<int64_t>(maxBlock));

    float* rows[2] = {nullptr, nullptr};
    for (int c = 0; c < channels && c < 2; ++c)
        rows[c] = catchUpBuffer.getWritePointer(c);
    while (budget > 0)
    {
        const int n = static_cast<int>(juce::jmin<int64_t>(budget, maxBlock));
        for (int c = 0; c < channels && c < 2; ++c)
            history->readOwn(c, instance.primedUntil, rows[c], n);
        if (instance.grownHistory != nullptr)
            instance.grownHistory->write(rows, channels, n);
        instance.convolver->process(rows, rows, n, synchronous);
        instance.primedUntil += n;
        budget -= n;
    }
    return instance.primedUntil == written;
}

void ConvolutionEngine::takeOver(Instance* next) noexcept
{
    previous = current;
    current = next;
    if (next->grownHistory != nullptr)
    {
        // The longer ring replaces the one in use, which leaves with the outgoing instance. If the new
        // response could not catch up (the ring in use no longer held what it missed), the longer ring's
        // samples are not this input's: it starts empty here.
        if (next->grownHistory->getWritten() != history->getWritten())
            next->grownHistory->startAt(history->getWritten());
        std::swap(history, next->grownHistory);
        historyInUse.store(history.get(), std::memory_order_release);
        std::swap(previous->grownHistory, next->grownHistory);
    }
    currentIrSize.store(current->irSize, std::memory_order_relaxed);
    crossfade.setCurrentAndTargetValue(1.0f);
    crossfade.setTargetValue(0.0f);
    fadeMeasured = false;
}
} // namespace kov::selvo
