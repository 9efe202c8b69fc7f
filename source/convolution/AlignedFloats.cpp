/*
 * Allocates, zeroes, moves and frees the aligned float arrays; a null storage marks an array that
 * owns nothing, as after a move.
 */
#include "convolution/AlignedFloats.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kov::selvo
{
namespace
{
constexpr std::align_val_t alignment{alignFloats * sizeof(float)};
}

void FloatSpan::clear() const noexcept
{
    std::fill(start, start + length, 0.0f);
}

// A size of 0 still allocates and zeroes one float, so data() is non-null while size() stays 0.
AlignedFloats::AlignedFloats(size_t size)
    : storage(static_cast<float*>(::operator new[](std::max<size_t>(1, size) * sizeof(float), alignment))),
      count(size)
{
    std::memset(storage, 0, std::max<size_t>(1, size) * sizeof(float));
}

AlignedFloats::~AlignedFloats()
{
    if (storage != nullptr)
        ::operator delete[](storage, alignment);
}

AlignedFloats::AlignedFloats(AlignedFloats&& other) noexcept : storage(other.storage), count(other.count)
{
    other.storage = nullptr;
    other.count = 0;
}

AlignedFloats& AlignedFloats::operator=(AlignedFloats&& other) noexcept
{
    // Swapping hands this array's old memory to other, whose destructor frees it; self-assignment
    // changes nothing.
    std::swap(storage, other.storage);
    std::swap(count, other.count);
    return *this;
}

void AlignedFloats::clear() noexcept
{
    std::fill(storage, storage + count, 0.0f);
}
} // namespace kov::selvo
