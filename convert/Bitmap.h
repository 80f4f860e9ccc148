#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A colour value: red in the low byte, then green, then blue.
using TColor = uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
// What a pixel read outside the bitmap gives; it equals no real colour.
inline constexpr TColor CLR_INVALID = 0xFFFFFFFF;

enum class TPixelFormat { pf24bit };

// The largest channel mean (0 to 255) that still gives a black pixel.
inline constexpr int ThresholdLevel = 127;
// Width and height of one cell of the mosaic, in pixels.
inline constexpr int CellSize = 10;
// The largest count of black pixels that still gives a white cell.
inline constexpr int CellBlackLimit = 50;

// The tone of a cell with Black black pixels: 0 (black) when they are more
// than CellBlackLimit, else 255 (white).
constexpr uint8_t CellTone(unsigned Black) { return Black > CellBlackLimit ? 0 : 255; }

// A quantized picture of Width x Height pixels held by its cells: for each
// CellSize x CellSize cell, row of cells by row of cells, how many of its
// pixels were black (0 to CellSize * CellSize), which gives its tone. Cells
// of the last column and row may stick out past the picture's edges.
class TCellGrid {
public:
    TCellGrid() = default;
    // Every cell with no black pixel. Throws EOutOfMemory.
    TCellGrid(int Width, int Height);

    int Width() const { return PixelWidth; }
    int Height() const { return PixelHeight; }
    int Columns() const { return CellColumns; }
    int Rows() const { return CellRows; }

    uint8_t BlackCount(int Column, int Row) const { return Counts[Index(Column, Row)]; }
    uint8_t Tone(int Column, int Row) const { return CellTone(BlackCount(Column, Row)); }
    // The counts of row Row of cells, Columns() of them.
    uint8_t* RowCounts(int Row) { return Counts.data() + Index(0, Row); }
    const uint8_t* RowCounts(int Row) const { return Counts.data() + Index(0, Row); }

private:
    size_t Index(int Column, int Row) const
    {
        return static_cast<size_t>(Row) * static_cast<size_t>(CellColumns) + static_cast<size_t>(Column);
    }

    int PixelWidth = 0;
    int PixelHeight = 0;
    int CellColumns = 0;
    int CellRows = 0;
    std::vector<uint8_t> Counts;
};

// A raster of 24-bit pixels stored blue, green, red, row 0 at the top, each
// row padded to a multiple of 4 bytes. New areas are white.
//
// Copies share their pixels until one side is changed (copy on write), so a
// copy costs no memory of its own; any non-const row access detaches.
//
// A quantized picture may be held by its cells alone (AssignCells), a byte a
// cell instead of three a pixel. Every operation then gives the same result:
// a pixel read and a row read are made from the cells, and anything that
// writes turns the bitmap back into plain rows first.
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

    // The first byte of row Row, for 0 <= Row < Height(). A bitmap held by
    // its cells makes a row read for its band of cells on first asking, and
    // keeps it while the cells stay: the rows of a whole picture read so cost
    // a tenth of its plain memory. Throws EOutOfMemory only then.
    uint8_t* ScanLine(int Row);
    const uint8_t* ScanLine(int Row) const;

    // Makes this bitmap the picture Cells holds, 24 bits a pixel, held by
    // the cells alone.
    void AssignCells(TCellGrid Cells);
    // The cells while the bitmap is held by them, else nullptr.
    const TCellGrid* Cells() const;

    // Inside the bitmap, the pixel's colour; outside, CLR_INVALID.
    TColor GetPixel(int X, int Y) const;
    // Inside the bitmap, sets the pixel; outside, changes nothing.
    void SetPixel(int X, int Y, TColor Color);

    // Makes this bitmap an independent copy of Source.
    void Assign(const TBitmap& Source) { *this = Source; }

    // True when both share the same pixel storage (for tests of copy on write).
    bool SharesPixelsWith(const TBitmap& Other) const
    {
        return (Pixels && Pixels == Other.Pixels) || (CellForm && CellForm == Other.CellForm);
    }

private:
    struct TStorage;
    class TCellForm;
    void Detach();
    // Turns a bitmap held by its cells into plain rows. Throws EOutOfMemory.
    void MakePlain();
    static std::shared_ptr<TStorage> Allocate(size_t Size, int Width, int Height);

    std::shared_ptr<TStorage> Pixels;
    // Set instead of Pixels while the bitmap is held by its cells.
    std::shared_ptr<const TCellForm> CellForm;
    int PixelWidth = 0;
    int PixelHeight = 0;
    size_t Stride = 0;
    TPixelFormat PixelFormat = TPixelFormat::pf24bit;
};
