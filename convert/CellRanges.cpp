/*
 * Maps file offsets to picture cells and back by arithmetic on the file's size alone, both ways
 * taking the picture's shape from PictureSizeFor so that they agree.
 */
#include "convert/CellRanges.h"

#include <algorithm>

std::vector<TByteRange> CellByteRanges(int64_t FileSize, TCellPosition Cell)
{
    const TPictureSize Picture = PictureSizeFor(std::min(FileSize, MaxInputSize));
    std::vector<TByteRange> Ranges;
    const int64_t Left = int64_t { Cell.Column } * CellSize;
    const int64_t Right = std::min<int64_t>(Left + CellSize, Picture.Width);
    if (Cell.Column < 0 || Cell.Row < 0 || Left >= Right)
        return Ranges;
    const int64_t Top = int64_t { Cell.Row } * CellSize;
    const int64_t Bottom = std::min<int64_t>(Top + CellSize, Picture.Height);
    for (int64_t Y = Top; Y < Bottom; ++Y) {
        const int64_t First = 3 * (Y * Picture.Width + Left);
        // Later rows start further on in the file, so none of them can hold bytes either.
        if (First >= FileSize)
            break;
        // With 100 bytes the picture is 6 by 6, and the last run of cell (0, 0) is 90 to 99, not
        // 107.
        Ranges.push_back({ First, std::min(3 * (Y * Picture.Width + Right), FileSize) - 1 });
    }
    return Ranges;
}

std::optional<TCellPosition> CellOfOffset(int64_t FileSize, int64_t Offset)
{
    if (Offset < 0 || Offset >= FileSize || FileSize > MaxInputSize)
        return std::nullopt;
    const TPictureSize Picture = PictureSizeFor(FileSize);
    const int64_t Pixel = Offset / 3;
    return TCellPosition { static_cast<int>(Pixel % Picture.Width / CellSize),
        static_cast<int>(Pixel / Picture.Width / CellSize) };
}

int PixelsInCell(TPictureSize Picture, TCellPosition Cell)
{
    const int Columns = std::clamp(Picture.Width - Cell.Column * CellSize, 0, CellSize);
    const int Rows = std::clamp(Picture.Height - Cell.Row * CellSize, 0, CellSize);
    // A negative index would clamp to a full CellSize above, hence the test.
    return Cell.Column < 0 || Cell.Row < 0 ? 0 : Columns * Rows;
}
