/*
 * Checks a serialised tree by walking it once, moving a cursor over the bytes and building
 * nothing. isWellFormedTreeData starts readTree at depth 0; that reads the type name, the
 * properties through readVar, then the children by recursion. Reader does the bounds checks, and
 * the first failure travels straight back up as false. The UTF-8 check for names is also available
 * on its own.
 */
#include "shared/StateValidation.h"

#include <cstdint>
#include <cstring>

namespace kov::selvo
{
namespace
{
// Markers of the framework's var stream format.
enum : uint8_t
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8
};

// A forward-only cursor over bytes it does not own. It keeps pos at or below size, so remaining()
// cannot wrap around; each method checks the bounds before it moves. After a false return the
// cursor may already have advanced, so the walk must stop there.
class Reader
{
public:
    Reader(const uint8_t* d, size_t n) : data(d), size(n) {}

    size_t remaining() const { return size - pos; }
    bool atEnd() const { return pos == size; }

    bool byte(uint8_t& out)
    {
        if (pos >= size)
            return false;
        out = data[pos++];
        return true;
    }

    bool skip(size_t n)
    {
        // Comparing with what remains, rather than testing pos + n against size, avoids overflow
        // for a huge n.
        if (n > remaining())
            return false;
        pos += n;
        return true;
    }

    // A zero-terminated string; sets isEmpty when it holds no characters.
    bool string(bool& isEmpty)
    {
        const auto* start = data + pos;
        // The search is limited to the remaining bytes, so an unterminated string fails instead of
        // running past the buffer.
        const auto* end = static_cast<const uint8_t*>(std::memchr(start, 0, remaining()));
        if (end == nullptr)
            return false;
        isEmpty = end == start;
        pos += static_cast<size_t>(end - start) + 1;
        return true;
    }

    // A zero-terminated name in valid UTF-8. The framework keeps a name's bytes as read but measures it by
    // decoding: a byte sequence that decodes to a zero (a stray continuation byte, an overlong zero) makes
    // it write the name without its terminator, and the saved state no longer reads back.
    bool name(bool& isEmpty)
    {
        const size_t start = pos;
        if (!string(isEmpty))
            return false;
        // string() has moved pos past the terminator, hence the extra 1 taken off the length.
        return isValidUtf8(reinterpret_cast<const char*>(data + start), pos - start - 1);
    }

    // The framework's compressed int: a size byte (top bit = negative) then up to four little-endian bytes.
    bool compressedInt(int64_t& out)
    {
        uint8_t sizeByte = 0;
        if (!byte(sizeByte))
            return false;
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4 || static_cast<size_t>(numBytes) > remaining())
            return false;
        uint32_t value = 0;
        for (int i = 0; i < numBytes; ++i)
            value |= static_cast<uint32_t>(data[pos++]) << (8 * i);
        // Four bytes can set the sign bit, so the magnitude itself may be negative; widening to 64
        // bits before negating keeps the lowest 32-bit value from overflowing. The bytes 01 05
        // read as 5, and 81 05 as -5.
        const auto magnitude = static_cast<int64_t>(static_cast<int32_t>(value));
        out = (sizeByte & 0x80) != 0 ? -magnitude : magnitude;
        return true;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

bool readVar(Reader& in, int depth, int maxDepth);

bool readTree(Reader& in, int depth, int maxDepth)
{
    // Depth counts from 0, so maxDepth + 1 levels pass. Property values and array elements use up
    // levels just as child trees do, which bounds the recursion for both functions.
    if (depth > maxDepth)
        return false;

    bool typeIsEmpty = true;
    if (!in.name(typeIsEmpty) || typeIsEmpty)
        return false;

    int64_t numProperties = 0;
    // An entry takes at least one byte, so a count above the bytes left cannot be genuine and is
    // refused before the loop starts.
    if (!in.compressedInt(numProperties) || numProperties < 0 ||
        static_cast<uint64_t>(numProperties) > in.remaining())
        return false;

    for (int64_t i = 0; i < numProperties; ++i)
    {
        bool nameIsEmpty = true;
        if (!in.name(nameIsEmpty) || nameIsEmpty || !readVar(in, depth + 1, maxDepth))
            return false;
    }

    int64_t numChildren = 0;
    if (!in.compressedInt(numChildren) || numChildren < 0 ||
        static_cast<uint64_t>(numChildren) > in.remaining())
        return false;

    for (int64_t i = 0; i < numChildren; ++i)
        if (!readTree(in, depth + 1, maxDepth))
            return false;

    return true;
}

bool readVar(Reader& in, int depth, int maxDepth)
{
    if (depth > maxDepth)
        return false;

    int64_t numBytes = 0;
    if (!in.compressedInt(numBytes) || numBytes < 0)
        return false;
    if (numBytes == 0)
        return true; // a void value

    uint8_t marker = 0;
    if (!in.byte(marker))
        return false;

    // The declared size includes the marker byte, so 1 means a marker with no payload. numBytes is
    // at least 1 here, and the subtraction cannot go below zero.
    const auto payload = static_cast<uint64_t>(numBytes - 1);
    switch (marker)
    {
        // For numbers, booleans and arrays the marker decides how far the cursor moves; the
        // declared size is used only for strings, binary data and unknown markers.
        case markerInt:
            return in.skip(4);
        case markerInt64:
            return in.skip(8);
        case markerDouble:
            return in.skip(8);
        case markerBoolTrue:
        case markerBoolFalse:
            return true;
        case markerString:
        case markerBinary:
            return payload <= in.remaining() && in.skip(static_cast<size_t>(payload));
        case markerArray:
        {
            int64_t numElements = 0;
            if (!in.compressedInt(numElements) || numElements < 0 ||
                static_cast<uint64_t>(numElements) > in.remaining())
                return false;
            for (int64_t i = 0; i < numElements; ++i)
                if (!readVar(in, depth + 1, maxDepth))
                    return false;
            return true;
        }
        default:
            // An unknown marker is stepped over by its declared size instead of failing the whole
            // tree.
            return payload <= in.remaining() && in.skip(static_cast<size_t>(payload));
    }
}
} // namespace

bool isValidUtf8(const char* bytes, size_t length)
{
    const auto* text = reinterpret_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length;)
    {
        const uint8_t lead = text[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;
        uint32_t low = 0; // the smallest code point this length may encode
        uint32_t codePoint = 0;
        if ((lead & 0xe0) == 0xc0)
        {
            extra = 1;
            low = 0x80;
            codePoint = lead & 0x1fu;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            extra = 2;
            low = 0x800;
            codePoint = lead & 0x0fu;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            extra = 3;
            low = 0x10000;
            codePoint = lead & 0x07u;
        }
        else
            return false;

        // The lead byte at i counts towards length - i, so the sequence fits only when extra is
        // strictly smaller. This must come before the loop that reads the following bytes.
        if (static_cast<size_t>(extra) >= length - i)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const uint8_t next = text[i + static_cast<size_t>(k)];
            if ((next & 0xc0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            codePoint = (codePoint << 6) | (next & 0x3fu);
        }
        // The lower bound catches overlong forms: C0 80 decodes to 0, below the 0x80 that two
        // bytes must reach.
        if (codePoint < low || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

bool isWellFormedTreeData(const void* data, size_t numBytes, int maxDepth)
{
    if (data == nullptr || numBytes == 0)
        return false;

    Reader in(static_cast<const uint8_t*>(data), numBytes);
    return readTree(in, 0, maxDepth);
}
} // namespace kov::selvo
