#pragma once

// What the streaming exports do alike, written once: count the input's bytes
// a band holds, paint a band's luma row from its cells, and report the
// failure that made a compression give up. Internal to the export.

#include "convert/Conversion.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

#include "jpeg/Encoding.h"

#include <numeric>

class TReplacingFile;

// The bands of cells that the McuSide pixel rows of one MCU row can touch;
// band B kept in slot B % BandsPerMcuRow, the bands of an MCU row never share
// a slot.
inline constexpr int BandsPerMcuRow = (McuSide + CellSize - 2) / CellSize + 1;
// The fewest MCU rows that end where a band of cells ends: parts of a
// multiple of them share no band, so no band is read by two threads (on a
// picture so wide that such parts would hold too many bytes, the bands at
// their seams are read twice).
inline constexpr int McuRowsAligned = std::lcm(McuSide, CellSize) / McuSide;
static_assert(McuRowsAligned * McuSide % CellSize == 0, "aligned MCU rows end with a band");

// Adds to BytesDone, when given, the input's bytes that band Band of
// Picture holds: all the bands of a file together hold its Size bytes.
void CountBandBytes(std::atomic<int64_t>* BytesDone, int64_t Size, TPictureSize Picture, int Band);

// Paints the luma row of a band of Width pixels from the tone of each of its
// cells, ToneOf(cell), each CellSize wide, and pads the row to RowBytes with
// its last pixel, as the encoder's whole MCUs need.
template <typename TToneOf> void PaintRowOfCells(TToneOf ToneOf, int Width, size_t RowBytes, uint8_t* Row) noexcept
{
    for (int Left = 0, Cell = 0; Left < Width; Left += CellSize, ++Cell)
        std::memset(Row + Left, ToneOf(Cell), static_cast<size_t>(std::min(CellSize, Width - Left)));
    std::memset(Row + Width, Row[Width - 1], RowBytes - static_cast<size_t>(Width));
}

// The same, from the tones of the cells as a band reader gives them.
inline void PaintBandRow(const uint8_t* Tones, int Width, size_t RowBytes, uint8_t* Row) noexcept
{
    PaintRowOfCells([Tones](int Cell) { return Tones[Cell]; }, Width, RowBytes, Row);
}

// Called in the handler of an abandoned compression's EJPEG: rethrows the
// failure that abandoned it, the bands' ReadFailure first, then the file's
// WriteError (an errno value, or 0), and the EJPEG itself when neither.
[[noreturn]] void RethrowAbandoned(const std::exception_ptr& ReadFailure, int WriteError, const TReplacingFile& File);
