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

    float* data = nullptr;
    size_t size = 0;
};
} // namespace kov::selvo
