#pragma once

#include <cstddef>

namespace kov::selvo
{
// Walks bytes in the framework's tree stream format without building anything and says whether they
// hold one complete tree whose counts and sizes all fit the data, whose nesting stays shallow and whose
// type and property names are valid UTF-8.
// Restoring checks this first: the framework's reader trusts every count it reads, so a damaged or
// hostile blob could otherwise make it reserve gigabytes or recurse until the stack runs out.
bool isWellFormedTreeData(const void* data, size_t numBytes, int maxDepth = 32);

// Well-formed UTF-8 (no stray continuation bytes, overlong forms, surrogates or code points above
// U+10FFFF) in length bytes. The framework's string and file functions can loop forever on other bytes.
bool isValidUtf8(const char* bytes, size_t length);
} // namespace kov::selvo
