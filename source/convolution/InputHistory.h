#pragma once

// The engine's recent input, kept so that a newly built convolver can be primed with what the one playing
// has heard: a ring of the latest samples of every channel and a count of the samples written since it was
// made (positions are counted from there, so a position names one input sample for good).
//
// Threads: one writer (the audio thread) and any number of readers (the loader), without locks. The writer
// announces how far it is about to write (`reserved`), then writes, then publishes how far it has written
// (`written`). A reader copies a range and then checks that the writer had not yet announced overwriting
// any of it; a copy that fails the check is thrown away (a sequence lock, with the samples as relaxed
// atomics so that the overlap it detects is not a data race). The writer reads its own samples back without
// any check (readOwn).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kov::selvo
{
class InputHistory
{
public:
    // Allocates numChannels x capacity samples of silence, with nothing written. Off the audio thread.
    InputHistory(int numChannels, int capacity);

    int getNumChannels() const noexcept { return numChannels; }
    int getCapacity() const noexcept { return capacity; }
    size_t getMemoryBytes() const noexcept
    {
        return static_cast<size_t>(numChannels) * static_cast<size_t>(capacity) * sizeof(float);
    }

    // The writer: appends n samples of every channel (a null channel pointer, or a channel past
    // numInputChannels, appends silence). Never allocates, locks or waits.
    void write(const float* const* channels, int numInputChannels, int n) noexcept;

    // The writer, before anyone reads: the position the next write() starts at. Nothing before it is held.
    void startAt(int64_t position) noexcept;

    // How many samples have been written (any thread; the samples before it are readable).
    int64_t getWritten() const noexcept { return written.load(std::memory_order_acquire); }

    // The oldest position still held.
    int64_t oldestHeld() const noexcept;

    // The writer only: samples [from, from + n) of one channel (they must still be held).
    void readOwn(int channel, int64_t from, float* destination, int n) const noexcept;

    // Any thread: copies samples [from, from + n) of every channel into destination[c]. False when part of
    // the range is not held, or was overwritten while being copied (the copy is then not to be used).
    bool copy(int64_t from, int n, float* const* destination) const noexcept;

    // Overwrites everything held with silence, through the writer's path (so a concurrent copy fails).
    // The writer only.
    void clear() noexcept;

private:
    int indexOf(int64_t position) const noexcept { return static_cast<int>(position % capacity); }

    const int numChannels;
    const int capacity;
    std::vector<std::unique_ptr<std::atomic<float>[]>> samples;
    std::atomic<int64_t> heldFrom{0};
    std::atomic<int64_t> reserved{0};
    std::atomic<int64_t> written{0};
};
} // namespace kov::selvo
