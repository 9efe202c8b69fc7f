/*
 * Owns a zeroed float block from aligned operator new and passes it between objects by pointer.
 */
#include "dsp/convolution/AlignedFloats.h"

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

// A count of 0 still allocates one float, so data is non-null while size is 0.
AlignedFloats::AlignedFloats(size_t count)
    : data(static_cast<float*>(::operator new[](std::max<size_t>(1, count) * sizeof(float), alignment))),
      size(count)
{
    std::memset(data, 0, std::max<size_t>(1, count) * sizeof(float));
}

AlignedFloats::~AlignedFloats()
{
    if (data != nullptr)
        ::operator delete[](data, alignment);
}

AlignedFloats::AlignedFloats(AlignedFloats&& other) noexcept : data(other.data), size(other.size)
{
    other.data = nullptr;
    other.size = 0;
}

AlignedFloats& AlignedFloats::operator=(AlignedFloats&& other) noexcept
{
    // The old block goes to other, whose destructor frees it.
    std::swap(data, other.data);
    std::swap(size, other.size);
    return *this;
}
} // namespace kov::selvo
