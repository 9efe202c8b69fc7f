// MinGW-w64's DirectWrite headers declare DWRITE_GLYPH_IMAGE_FORMATS, a set of flags, without the operator the
// Windows SDK gives it (constexpr there: JUCE ORs the flags into a constant).
#pragma once

#include_next <dwrite_3.h>

#ifdef __cplusplus
constexpr DWRITE_GLYPH_IMAGE_FORMATS operator| (DWRITE_GLYPH_IMAGE_FORMATS a, DWRITE_GLYPH_IMAGE_FORMATS b)
{
    return static_cast<DWRITE_GLYPH_IMAGE_FORMATS> (static_cast<UINT32> (a) | static_cast<UINT32> (b));
}
#endif
