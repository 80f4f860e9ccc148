// Where a cell's bytes lie in the file, and which cell holds a byte: at the
// edges of rows, cells, the picture and the file, and against every byte of
// small files.

#include "TestSupport.h"

#include "convert/CellRanges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TestSupport;

namespace {

using TRanges = std::vector<TByteRange>;

// Ten runs of Length bytes, the first at First, Step bytes apart.
TRanges Runs(int64_t First, int64_t Step, int64_t Length, int Count)
{
    TRanges Ranges;
    for (int Index = 0; Index < Count; ++Index)
        Ranges.push_back({ First + Step * Index, First + Step * Index + Length - 1 });
    return Ranges;
}

} // namespace

TEST(CellRanges, AtTheEdges)
{
    struct TCase {
        const char* What;
        int64_t FileSize;
        TCellPosition Cell;
        TRanges Expected;
    };
    TRanges Partly = Runs(0, 6, 6, 2);
    Partly.push_back({ 12, 12 });
    TRanges LastCell = Runs(3 * (1150 * 1155 + 460), 3 * 1155, 30, 4);
    LastCell.push_back({ 3 * (1154 * 1155 + 460), 3'999'999 });
    const TCase Cases[] = {
        { "a whole cell of a 10 x 10 picture", 300, { 0, 0 }, Runs(0, 30, 30, 10) },
        { "a cell inside a 25 x 25 picture", 1875, { 1, 1 }, Runs(3 * (10 * 25 + 10), 75, 30, 10) },
        { "the right edge: 5 pixels a row", 1875, { 2, 0 }, Runs(60, 75, 15, 10) },
        { "the bottom edge: 5 rows", 1875, { 0, 2 }, Runs(3 * 20 * 25, 75, 30, 5) },
        { "past the right edge", 1875, { 3, 0 }, {} },
        { "past the bottom edge", 1875, { 0, 3 }, {} },
        { "a negative cell", 1875, { -1, 0 }, {} },
        { "a partly filled last pixel (13 bytes, 2 x 3)", 13, { 0, 0 }, Partly },
        { "one byte", 1, { 0, 0 }, { { 0, 0 } } },
        { "an empty file", 0, { 0, 0 }, {} },
        { "the last cell of a 4 MB file", 4'000'000, { 46, 115 }, LastCell },
        { "wholly past the end of the file", 4'000'000, { 47, 115 }, Runs(3 * (1150 * 1155 + 470), 3 * 1155, 30, 4) },
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(CellByteRanges(Case.FileSize, Case.Cell), Case.Expected) << Case.What;
}

TEST(CellRanges, TheCellOfAnOffset)
{
    struct TCase {
        int64_t FileSize;
        int64_t Offset;
        std::optional<TCellPosition> Expected;
    };
    const TCase Cases[] = {
        { 1875, 0, TCellPosition { 0, 0 } },
        { 1875, 74, TCellPosition { 2, 0 } }, // the last byte of the first row
        { 1875, 75, TCellPosition { 0, 0 } }, // the first byte of the second row
        { 1875, 3 * (10 * 25) - 1, TCellPosition { 2, 0 } },
        { 1875, 3 * (10 * 25), TCellPosition { 0, 1 } },
        { 1875, 1874, TCellPosition { 2, 2 } }, // the last byte of the file
        { 1875, 1875, std::nullopt },
        { 1875, -1, std::nullopt },
        { 13, 12, TCellPosition { 0, 0 } }, // in the partly filled last pixel
        { 4'000'000, 3'999'999, TCellPosition { 46, 115 } },
        { 0, 0, std::nullopt },
        // The largest file: 46341 x 46341 pixels, its last pixel at 41706, 46340.
        { MaxInputSize, MaxInputSize - 1, TCellPosition { 4170, 4634 } },
        { MaxInputSize + 1, 0, std::nullopt },
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(CellOfOffset(Case.FileSize, Case.Offset), Case.Expected) << Case.FileSize << " @ " << Case.Offset;
}

// Every byte of small files lies in exactly one cell's runs, the cell that
// CellOfOffset names, and the runs of all cells cover the file once.
TEST(CellRanges, EveryByteOfSmallFilesOnce)
{
    for (const int64_t Size : { 1, 2, 3, 4, 7, 13, 28, 299, 300, 301, 1875, 3 * 37 * 38 + 2, 4321 }) {
        const TPictureSize Picture = ModelSizeFor(Size);
        std::vector<int> Seen(static_cast<size_t>(Size), 0);
        for (int Row = 0; Row * 10 < Picture.Height; ++Row)
            for (int Column = 0; Column * 10 < Picture.Width; ++Column)
                for (const TByteRange& Range : CellByteRanges(Size, { Column, Row }))
                    for (int64_t Offset = Range.First; Offset <= Range.Last; ++Offset) {
                        ASSERT_LT(Offset, Size);
                        ++Seen[static_cast<size_t>(Offset)];
                        ASSERT_EQ(CellOfOffset(Size, Offset), (TCellPosition { Column, Row }))
                            << Size << " @ " << Offset;
                    }
        EXPECT_EQ(Seen, std::vector<int>(static_cast<size_t>(Size), 1)) << Size;
    }
}

TEST(CellRanges, PixelsInsideACell)
{
    EXPECT_EQ(PixelsInCell({ 25, 25 }, { 0, 0 }), 100);
    EXPECT_EQ(PixelsInCell({ 25, 25 }, { 2, 0 }), 50);
    EXPECT_EQ(PixelsInCell({ 25, 25 }, { 2, 2 }), 25);
    EXPECT_EQ(PixelsInCell({ 25, 25 }, { 3, 0 }), 0);
    EXPECT_EQ(PixelsInCell({ 2, 3 }, { 0, 0 }), 6);
    EXPECT_EQ(PixelsInCell({ 25, 25 }, { -1, 0 }), 0);
}
