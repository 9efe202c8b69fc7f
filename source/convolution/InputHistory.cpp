#include "convolution/InputHistory.h"

#include <algorithm>

namespace kov::selvo
{
InputHistory::InputHistory(int numChannelsIn, int capacityIn)
    : numChannels(std::max(1, numChannelsIn)), capacity(std::max(1, capacityIn))
{
    for (int c = 0; c < numChannels; ++c)
    {
        samples.push_back(std::make_unique<std::atomic<float>[]>(static_cast<size_t>(capacity)));
        for (int i = 0; i < capacity; ++i)
            samples.back()[static_cast<size_t>(i)].store(0.0f, std::memory_order_relaxed);
    }
}

void InputHistory::startAt(int64_t position) noexcept
{
    heldFrom.store(position, std::memory_order_relaxed);
    reserved.store(position, std::memory_order_relaxed);
    written.store(position, std::memory_order_release);
}

int64_t InputHistory::oldestHeld() const noexcept
{
    const int64_t end = written.load(std::memory_order_acquire);
    return std::max(heldFrom.load(std::memory_order_relaxed), end - capacity);
}

void InputHistory::write(const float* const* channels, int numInputChannels, int n) noexcept
{
    for (int done = 0; done < n;)
    {
        const int64_t w = written.load(std::memory_order_relaxed);
        const int at = indexOf(w);
        const int count = std::min({n - done, capacity - at, capacity});

        // Announce first: a reader that sees any of the new samples also sees this (the fences pair up).
        reserved.store(w + count, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (int c = 0; c < numChannels; ++c)
        {
            std::atomic<float>* ring = samples[static_cast<size_t>(c)].get() + at;
            const float* in = c < numInputChannels && channels[c] != nullptr ? channels[c] + done : nullptr;
            if (in != nullptr)
                for (int i = 0; i < count; ++i)
                    ring[i].store(in[i], std::memory_order_relaxed);
            else
                for (int i = 0; i < count; ++i)
                    ring[i].store(0.0f, std::memory_order_relaxed);
        }
        written.store(w + count, std::memory_order_release);
        done += count;
    }
    // The next write's cache lines, fetched for writing now: the ring is far larger than any cache, so every
    // write would otherwise wait for lines from memory (many instances in series feel it).
#if defined(__GNUC__)
    const int next = indexOf(written.load(std::memory_order_relaxed));
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < std::min(n, capacity - next); i += 16)
            __builtin_prefetch(samples[static_cast<size_t>(c)].get() + next + i, 1, 0);
#endif
}

void InputHistory::readOwn(int channel, int64_t from, float* destination, int n) const noexcept
{
    const std::atomic<float>* ring = samples[static_cast<size_t>(channel)].get();
    int at = indexOf(from);
    for (int i = 0; i < n; ++i)
    {
        destination[i] = ring[at].load(std::memory_order_relaxed);
        if (++at == capacity)
            at = 0;
    }
}

bool InputHistory::copy(int64_t from, int n, float* const* destination) const noexcept
{
    const int64_t end = written.load(std::memory_order_acquire);
    if (n < 0 || from < heldFrom.load(std::memory_order_relaxed) || from + n > end || from < end - capacity)
        return false;
    for (int c = 0; c < numChannels; ++c)
    {
        const std::atomic<float>* ring = samples[static_cast<size_t>(c)].get();
        int at = indexOf(from);
        for (int i = 0; i < n; ++i)
        {
            destination[c][i] = ring[at].load(std::memory_order_relaxed);
            if (++at == capacity)
                at = 0;
        }
    }
    // Writing position p overwrites p - capacity: the copy holds only if nothing at or after `from` was
    // about to be overwritten when it ended.
    std::atomic_thread_fence(std::memory_order_acquire);
    return reserved.load(std::memory_order_relaxed) - capacity <= from;
}

void InputHistory::clear() noexcept
{
    write(nullptr, 0, capacity);
}
} // namespace kov::selvo
