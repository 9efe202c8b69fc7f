#pragma once

#include <cstddef>

namespace kov::selvo
{
// Floats per alignment unit: 64 bytes, so every array (and every row of a stride that is a multiple of this)
// starts where the transforms' vector code expects it.
inline constexpr int alignFloats = 16;

// value rounded up to a multiple of multiple.
inline int roundUp(int value, int multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

// A run of floats inside an array it does not own.
class FloatSpan
{
public:
    FloatSpan(float* first, size_t count) noexcept : start(first), length(count) {}

    float* data() const noexcept { return start; }
    size_t size() const noexcept { return length; }
    float* begin() const noexcept { return start; }
    float* end() const noexcept { return start + length; }

    // Sets every float to zero.
    void clear() const noexcept;

private:
    float* start;
    size_t length;
};

// A zeroed, 64-byte aligned array of floats that owns its memory. Allocates on construction only; moving
// it allocates nothing.
class AlignedFloats
{
public:
    AlignedFloats() = default;
    explicit AlignedFloats(size_t count);
    ~AlignedFloats();
    AlignedFloats(AlignedFloats&& other) noexcept;
    AlignedFloats& operator=(AlignedFloats&& other) noexcept;
    AlignedFloats(const AlignedFloats&) = delete;
    AlignedFloats& operator=(const AlignedFloats&) = delete;

    float* data() noexcept { return storage; }
    const float* data() const noexcept { return storage; }
    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    size_t bytes() const noexcept { return count * sizeof(float); }

    // Sets every float to zero.
    void clear() noexcept;

    // Row index of the array seen as rows of rowLength floats.
    FloatSpan row(size_t index, size_t rowLength) noexcept
    {
        return {storage + index * rowLength, rowLength};
    }

private:
    float* storage = nullptr;
    size_t count = 0;
};
} // namespace kov::selvo
