#pragma once

#include "convert/Conversion.h"

#include <cstdint>
#include <optional>
#include <vector>

// Where the file's bytes lie in its picture, cell by cell: what the cell
// viewer shows. File byte k is in pixel k / 3, at column (k / 3) mod W of
// row (k / 3) / W.

// A run of the file's bytes, First to Last inclusive.
struct TByteRange {
    int64_t First = 0;
    int64_t Last = 0;
    bool operator==(const TByteRange&) const = default;
};

struct TCellPosition {
    int Column = 0;
    int Row = 0;
    bool operator==(const TCellPosition&) const = default;
};

// The bytes of a file of FileSize bytes that cell (Column, Row) of its
// picture covers: a run for each pixel row of the cell inside the picture,
// three bytes for each of its pixels there (ten runs of 30 bytes for a cell
// wholly inside), cut at the end of the file and none past it.
std::vector<TByteRange> CellByteRanges(int64_t FileSize, TCellPosition Cell);

// The cell that holds byte Offset of a file of FileSize bytes; none when
// Offset is outside the file.
std::optional<TCellPosition> CellOfOffset(int64_t FileSize, int64_t Offset);

// How many pixels of cell (Column, Row) lie inside Picture.
int PixelsInCell(TPictureSize Picture, TCellPosition Cell);
