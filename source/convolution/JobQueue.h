#pragma once

#include <atomic>
#include <cstdint>

namespace kov::selvo
{
// A bounded queue of many producers and one consumer that never locks, allocates or waits: push() claims a
// cell by advancing the write index, fills it, then publishes it through the cell's turn (index + 1 when
// full, index + Capacity once the consumer has taken it, ready for the producer one lap later). A producer
// that finds the queue full gets false at once. Each producer's items come out in the order it pushed them.
template <typename Item, uint32_t Capacity> class JobQueue
{
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "a power of two");

public:
    JobQueue()
    {
        for (uint32_t i = 0; i < Capacity; ++i)
            cells[i].turn.store(i, std::memory_order_relaxed);
    }

    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Any thread.
    bool push(const Item& item) noexcept
    {
        uint32_t w = writeIndex.load(std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = cells[w & (Capacity - 1)];
            const auto lap = static_cast<int32_t>(cell.turn.load(std::memory_order_acquire) - w);
            if (lap < 0)
                return false; // full: the consumer has not taken this cell's item of the last lap
            if (lap == 0)
            {
                if (writeIndex.compare_exchange_weak(w, w + 1, std::memory_order_relaxed))
                {
                    cell.item = item;
                    cell.turn.store(w + 1, std::memory_order_release);
                    return true;
                }
                // w now holds the index another producer left: try that one.
            }
            else
            {
                w = writeIndex.load(std::memory_order_relaxed); // another producer claimed this cell
            }
        }
    }

    // The one consumer thread. False when the next item is not there yet (none, or its producer is still
    // filling it).
    bool pop(Item& item) noexcept
    {
        Cell& cell = cells[readIndex & (Capacity - 1)];
        if (cell.turn.load(std::memory_order_acquire) != readIndex + 1)
            return false;
        item = cell.item;
        cell.turn.store(readIndex + Capacity, std::memory_order_release);
        ++readIndex;
        return true;
    }

private:
    struct Cell
    {
        std::atomic<uint32_t> turn{0};
        Item item{};
    };

    Cell cells[Capacity];
    std::atomic<uint32_t> writeIndex{0};
    uint32_t readIndex = 0; // the consumer's own
};

// The jobs a consumer has taken off the queue and not yet run, handed out nearest deadline first. A worker
// stage's job is due a whole partition of audio after it was posted, so among the jobs waiting together the
// one with the smallest partition (Item::partition) is due first; jobs of equal partitions come out in the
// order they were added (a stage's own jobs stay in sequence). One thread's: no locking, no allocation.
template <typename Item, int Capacity> class PendingJobs
{
    static_assert(Capacity >= 1);

public:
    bool isFull() const noexcept { return count == Capacity; }

    // Not when full.
    void add(const Item& item) noexcept { items[count++] = item; }

    // False when none is waiting.
    bool takeNearest(Item& item) noexcept
    {
        if (count == 0)
            return false;
        int nearest = 0;
        for (int i = 1; i < count; ++i)
            if (items[i].partition < items[nearest].partition)
                nearest = i;
        item = items[nearest];
        for (int i = nearest + 1; i < count; ++i)
            items[i - 1] = items[i];
        --count;
        return true;
    }

private:
    Item items[Capacity];
    int count = 0;
};
} // namespace kov::selvo
