#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A colour value: red in the low byte, then green, then blue.
using TColor = uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
// What a pixel read outside the bitmap gives; it equals no real colour.
inline constexpr TColor CLR_INVALID = 0xFFFFFFFF;

enum class TPixelFormat { pf24bit };

// A raster of 24-bit pixels stored blue, green, red, row 0 at the top, each
// row padded to a multiple of 4 bytes. New areas are white.
//
// Copies share their pixels until one side is changed (copy on write), so a
// copy costs no memory of its own; any non-const row access detaches.
class TBitmap {
public:
    TBitmap() = default;

    void SetPixelFormat(TPixelFormat Format) { PixelFormat = Format; }
    TPixelFormat GetPixelFormat() const { return PixelFormat; }

    // Resize; pixels that existed keep their value and their place from the
    // top-left corner. Throws EOutOfMemory when the pixels cannot be held.
    void SetWidth(int NewWidth) { SetSize(NewWidth, Height()); }
    void SetHeight(int NewHeight) { SetSize(Width(), NewHeight); }
    void SetSize(int NewWidth, int NewHeight);

    // Gives the bitmap the size NewWidth x NewHeight with pixels not yet
    // written: every byte of every row, the padding included, is undefined
    // until the caller writes it. For a caller that writes each byte once, so
    // that fresh memory is not first painted white only to be overwritten.
    // Throws EOutOfMemory.
    void SetSizeUnpainted(int NewWidth, int NewHeight);

    int Width() const { return PixelWidth; }
    int Height() const { return PixelHeight; }
    bool Empty() const { return PixelWidth == 0 || PixelHeight == 0; }

    // Bytes from the start of one row to the start of the next.
    size_t RowStride() const { return Stride; }
    static size_t StrideFor(int Width);

    // The first byte of row Row, for 0 <= Row < Height().
    uint8_t* ScanLine(int Row);
    const uint8_t* ScanLine(int Row) const;

    // Inside the bitmap, the pixel's colour; outside, CLR_INVALID.
    TColor GetPixel(int X, int Y) const;
    // Inside the bitmap, sets the pixel; outside, changes nothing.
    void SetPixel(int X, int Y, TColor Color);

    // Makes this bitmap an independent copy of Source.
    void Assign(const TBitmap& Source) { *this = Source; }

    // True when both share the same pixel storage (for tests of copy on write).
    bool SharesPixelsWith(const TBitmap& Other) const { return Pixels && Pixels == Other.Pixels; }

private:
    struct TStorage;
    void Detach();
    static std::shared_ptr<TStorage> Allocate(size_t Size, int Width, int Height);

    std::shared_ptr<TStorage> Pixels;
    int PixelWidth = 0;
    int PixelHeight = 0;
    size_t Stride = 0;
    TPixelFormat PixelFormat = TPixelFormat::pf24bit;
};
