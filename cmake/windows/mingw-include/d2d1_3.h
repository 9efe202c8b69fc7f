// Direct2D 1.3 for MinGW-w64 builds: Wine's d2d1_3.h (see MingwJuce8.cmake), plus the three interfaces JUCE's
// Direct2D renderer names that it lacks, declared as in the Windows SDK's d2d1_3.h. MinGW builds draw with the
// software renderer, so nothing here is called; the Direct2D code only has to compile.
#pragma once

#include_next <d2d1_3.h>

#ifdef __cplusplus

// Declares, for C++ only, a sprite batch and two newer Direct2D device contexts as abstract COM
// interfaces, with the glyph snapping enum one of them takes. The contexts form a chain:
// ID2D1DeviceContext3 extends the wrapped header's ID2D1DeviceContext2 and ID2D1DeviceContext4
// extends that, so a pointer to the last can also create and draw sprite batches. The order of the
// virtual methods is the vtable layout, so they must not be reordered, dropped or added to.
// ID2D1SvgGlyphStyle is used only through pointers, so a forward declaration is enough. The IIDs
// come last, once the types they belong to exist.
interface ID2D1SvgGlyphStyle;

#ifndef D2D1_COLOR_BITMAP_GLYPH_SNAP_OPTION_DEFINED
#define D2D1_COLOR_BITMAP_GLYPH_SNAP_OPTION_DEFINED
// The macro around this enum keeps it from being defined twice if another header sets the same
// macro first.
enum D2D1_COLOR_BITMAP_GLYPH_SNAP_OPTION
{
    D2D1_COLOR_BITMAP_GLYPH_SNAP_OPTION_DEFAULT = 0,
    D2D1_COLOR_BITMAP_GLYPH_SNAP_OPTION_DISABLE = 1,
    // Not a real option: a value that needs all 32 bits makes the enum four bytes wide, the size
    // the binary interface expects.
    D2D1_COLOR_BITMAP_GLYPH_SNAP_OPTION_FORCE_DWORD = 0xffffffff
};
#endif

// A resource holding a list of sprites, filled through AddSprites and drawn by
// ID2D1DeviceContext3. Each sprite is described by up to four parallel arrays: destination,
// source, colour and transform.
struct ID2D1SpriteBatch : public ID2D1Resource
{
    // A stride is the distance in bytes from one element to the next, and the defaults describe
    // tightly packed arrays. A D2D1_RECT_F is four floats, so the destination of sprite 3 starts
    // at byte 48, while its six-float transform starts at byte 72. A caller keeping all of a
    // sprite's data in one struct passes that struct's size for each stride instead.
    virtual HRESULT STDMETHODCALLTYPE AddSprites (UINT32 spriteCount,
                                                  const D2D1_RECT_F* destinationRectangles,
                                                  const D2D1_RECT_U* sourceRectangles = nullptr,
                                                  const D2D1_COLOR_F* colors = nullptr,
                                                  const D2D1_MATRIX_3X2_F* transforms = nullptr,
                                                  UINT32 destinationRectanglesStride = sizeof (D2D1_RECT_F),
                                                  UINT32 sourceRectanglesStride = sizeof (D2D1_RECT_U),
                                                  UINT32 colorsStride = sizeof (D2D1_COLOR_F),
                                                  UINT32 transformsStride = sizeof (D2D1_MATRIX_3X2_F)) = 0;
    // Rewrites spriteCount entries from startIndex on. Here the destination array is optional too,
    // unlike in AddSprites, because the sprites already exist.
    virtual HRESULT STDMETHODCALLTYPE SetSprites (UINT32 startIndex,
                                                  UINT32 spriteCount,
                                                  const D2D1_RECT_F* destinationRectangles = nullptr,
                                                  const D2D1_RECT_U* sourceRectangles = nullptr,
                                                  const D2D1_COLOR_F* colors = nullptr,
                                                  const D2D1_MATRIX_3X2_F* transforms = nullptr,
                                                  UINT32 destinationRectanglesStride = sizeof (D2D1_RECT_F),
                                                  UINT32 sourceRectanglesStride = sizeof (D2D1_RECT_U),
                                                  UINT32 colorsStride = sizeof (D2D1_COLOR_F),
                                                  UINT32 transformsStride = sizeof (D2D1_MATRIX_3X2_F)) = 0;
    // There are no stride parameters, so each array passed must be packed and have room for
    // spriteCount elements.
    virtual HRESULT STDMETHODCALLTYPE GetSprites (UINT32 startIndex,
                                                  UINT32 spriteCount,
                                                  D2D1_RECT_F* destinationRectangles,
                                                  D2D1_RECT_U* sourceRectangles = nullptr,
                                                  D2D1_COLOR_F* colors = nullptr,
                                                  D2D1_MATRIX_3X2_F* transforms = nullptr) const = 0;
    virtual UINT32 STDMETHODCALLTYPE GetSpriteCount() const = 0;
    virtual void STDMETHODCALLTYPE Clear() = 0;
};

// Adds two vtable slots to ID2D1DeviceContext2. The inline overload at the end is not virtual and
// takes none, so the slots of ID2D1DeviceContext4 follow directly after the six-argument
// DrawSpriteBatch.
struct ID2D1DeviceContext3 : public ID2D1DeviceContext2
{
    virtual HRESULT STDMETHODCALLTYPE CreateSpriteBatch (ID2D1SpriteBatch** spriteBatch) = 0;
    virtual void STDMETHODCALLTYPE DrawSpriteBatch (ID2D1SpriteBatch* spriteBatch,
                                                    UINT32 startIndex,
                                                    UINT32 spriteCount,
                                                    ID2D1Bitmap* bitmap,
                                                    D2D1_BITMAP_INTERPOLATION_MODE interpolationMode,
                                                    D2D1_SPRITE_OPTIONS spriteOptions) = 0;

    // A convenience for drawing the whole batch. It must stay non-virtual: a virtual method here
    // would shift every slot of ID2D1DeviceContext4.
    void DrawSpriteBatch (ID2D1SpriteBatch* spriteBatch,
                          ID2D1Bitmap* bitmap,
                          D2D1_BITMAP_INTERPOLATION_MODE interpolationMode = D2D1_BITMAP_INTERPOLATION_MODE_LINEAR,
                          D2D1_SPRITE_OPTIONS spriteOptions = D2D1_SPRITE_OPTIONS_NONE)
    {
        // Six arguments match only the virtual overload, so this does not call itself. A batch of
        // 12 sprites is drawn as start 0, count 12. The batch is dereferenced for its count first,
        // so it must not be null.
        DrawSpriteBatch (spriteBatch, 0, spriteBatch->GetSpriteCount(), bitmap, interpolationMode, spriteOptions);
    }
};

// Adds text and glyph drawing that can take an SVG glyph style and a colour palette index.
struct ID2D1DeviceContext4 : public ID2D1DeviceContext3
{
    virtual HRESULT STDMETHODCALLTYPE CreateSvgGlyphStyle (ID2D1SvgGlyphStyle** svgGlyphStyle) = 0;
    // The Windows headers may define DrawText as a macro for DrawTextA or DrawTextW. The method is
    // then renamed here and in callers alike, provided both see the same macro. In C++ this
    // declaration also hides the inherited DrawText overloads when the call is made through an
    // ID2D1DeviceContext4 pointer.
    virtual void STDMETHODCALLTYPE DrawText (const WCHAR* string,
                                             UINT32 stringLength,
                                             IDWriteTextFormat* textFormat,
                                             const D2D1_RECT_F* layoutRect,
                                             ID2D1Brush* defaultFillBrush,
                                             ID2D1SvgGlyphStyle* svgGlyphStyle,
                                             UINT32 colorPaletteIndex,
                                             D2D1_DRAW_TEXT_OPTIONS options,
                                             DWRITE_MEASURING_MODE measuringMode) = 0;
    // Hides the inherited DrawTextLayout in the same way; the shorter form needs a pointer to a
    // base interface.
    virtual void STDMETHODCALLTYPE DrawTextLayout (D2D1_POINT_2F origin,
                                                   IDWriteTextLayout* textLayout,
                                                   ID2D1Brush* defaultFillBrush,
                                                   ID2D1SvgGlyphStyle* svgGlyphStyle,
                                                   UINT32 colorPaletteIndex,
                                                   D2D1_DRAW_TEXT_OPTIONS options) = 0;
    virtual void STDMETHODCALLTYPE DrawColorBitmapGlyphRun (DWRITE_GLYPH_IMAGE_FORMATS glyphImageFormat,
                                                            D2D1_POINT_2F baselineOrigin,
                                                            const DWRITE_GLYPH_RUN* glyphRun,
                                                            DWRITE_MEASURING_MODE measuringMode = DWRITE_MEASURING_MODE_NATURAL,
                                                            D2D1_COLOR_BITMAP_GLYPH_SNAP_OPTION bitmapSnapOption = D2D1_COLOR_BITMAP_GLYPH_SNAP_OPTION_DEFAULT) = 0;
    virtual void STDMETHODCALLTYPE DrawSvgGlyphRun (D2D1_POINT_2F baselineOrigin,
                                                    const DWRITE_GLYPH_RUN* glyphRun,
                                                    ID2D1Brush* defaultFillBrush = nullptr,
                                                    ID2D1SvgGlyphStyle* svgGlyphStyle = nullptr,
                                                    UINT32 colorPaletteIndex = 0,
                                                    DWRITE_MEASURING_MODE measuringMode = DWRITE_MEASURING_MODE_NATURAL) = 0;
    // Results come back through the last two parameters: a transform to apply and an image. By COM
    // convention the caller owns the returned image reference and must release it.
    virtual HRESULT STDMETHODCALLTYPE GetColorBitmapGlyphImage (DWRITE_GLYPH_IMAGE_FORMATS glyphImageFormat,
                                                                D2D1_POINT_2F glyphOrigin,
                                                                IDWriteFontFace* fontFace,
                                                                FLOAT fontEmSize,
                                                                UINT16 glyphIndex,
                                                                BOOL isSideways,
                                                                const D2D1_MATRIX_3X2_F* worldTransform,
                                                                FLOAT dpiX,
                                                                FLOAT dpiY,
                                                                D2D1_MATRIX_3X2_F* glyphTransform,
                                                                ID2D1Image** glyphImage) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSvgGlyphImage (D2D1_POINT_2F glyphOrigin,
                                                        IDWriteFontFace* fontFace,
                                                        FLOAT fontEmSize,
                                                        UINT16 glyphIndex,
                                                        BOOL isSideways,
                                                        const D2D1_MATRIX_3X2_F* worldTransform,
                                                        ID2D1Brush* defaultFillBrush,
                                                        ID2D1SvgGlyphStyle* svgGlyphStyle,
                                                        UINT32 colorPaletteIndex,
                                                        D2D1_MATRIX_3X2_F* glyphTransform,
                                                        ID2D1CommandList** glyphImage) = 0;
};

// Ties each interface to its IID so that __uuidof works under MinGW. The arguments are the GUID's
// parts in written order: this one reads 4dc583bf-3a10-438a-8722-e9765224f1f1. A wrong digit still
// compiles, but QueryInterface would then ask for a different interface.
__CRT_UUID_DECL (ID2D1SpriteBatch, 0x4dc583bf, 0x3a10, 0x438a, 0x87, 0x22, 0xe9, 0x76, 0x52, 0x24, 0xf1, 0xf1)
__CRT_UUID_DECL (ID2D1DeviceContext3, 0x235a7496, 0x8351, 0x414c, 0xbc, 0xd4, 0x66, 0x72, 0xab, 0x2d, 0x8e, 0x00)
__CRT_UUID_DECL (ID2D1DeviceContext4, 0x8c427831, 0x3d90, 0x4476, 0xb6, 0x47, 0xc4, 0xfa, 0xe3, 0x49, 0xe4, 0xdb)

#endif
