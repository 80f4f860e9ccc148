/*
 * Tests TBitmap: its size, its white 24-bit rows padded to four bytes, access by coordinates and
 * by row pointer, and storage shared between copies until one is written. Several tests fill a
 * bitmap through Numbered, then compare single pixels with ColorAt or the whole storage with
 * StorageOf. Reads that must not end the sharing go through a const bitmap, because the non-const
 * ScanLine hands out writable memory and counts as a write.
 */
#include "convert/Bitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

// Every byte of the bitmap's storage, padding included.
std::vector<uint8_t> StorageOf(const TBitmap& Bitmap)
{
    std::vector<uint8_t> Bytes;
    for (int Row = 0; Row < Bitmap.Height(); ++Row) {
        // Bitmap is const here, so this picks the const ScanLine and taking a snapshot does not
        // separate a bitmap from its copies.
        const uint8_t* Line = Bitmap.ScanLine(Row);
        Bytes.insert(Bytes.end(), Line, Line + Bitmap.RowStride());
    }
    return Bytes;
}

// Red in the low byte grows with X, green with Y, and blue stays 0x80, so no result is black or
// white. ColorAt(3, 4) is 121, 202 and 0x80, which makes 0x80CA79. X may go up to 6 and Y up to 5;
// beyond that a value passes 255 and spills into the next channel.
TColor ColorAt(int X, int Y)
{
    return static_cast<TColor>(X * 40 + 1) | static_cast<TColor>(Y * 50 + 2) << 8 | TColor { 0x80 } << 16;
}

TBitmap Numbered(int Width, int Height)
{
    TBitmap Bitmap;
    Bitmap.SetSize(Width, Height);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
            Bitmap.SetPixel(X, Y, ColorAt(X, Y));
    return Bitmap;
}

} // namespace

TEST(Bitmap, StartsEmpty)
{
    const TBitmap Bitmap;
    EXPECT_EQ(Bitmap.Width(), 0);
    EXPECT_EQ(Bitmap.Height(), 0);
    EXPECT_TRUE(Bitmap.Empty());
    EXPECT_EQ(Bitmap.GetPixel(0, 0), CLR_INVALID);
}

TEST(Bitmap, SizingGivesWhitePaddedRows)
{
    for (int Width = 1; Width <= 9; ++Width) {
        TBitmap Bitmap;
        Bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        // The width is set while the height is still 0 and has to be kept until the height
        // follows.
        Bitmap.SetWidth(Width);
        Bitmap.SetHeight(3);
        ASSERT_EQ(Bitmap.Width(), Width);
        ASSERT_EQ(Bitmap.Height(), 3);
        // Rounds the row up to a multiple of four: width 5 needs 15 bytes and gets 16, width 4
        // needs 12 and keeps 12. Widths 1 to 9 cover every padding from 0 to 3 bytes.
        const size_t Expected = (static_cast<size_t>(Width) * 3 + 3) / 4 * 4;
        EXPECT_EQ(Bitmap.RowStride(), Expected) << "width " << Width;
        // A positive distance also fixes the order: row 0 comes first in memory.
        EXPECT_EQ(Bitmap.ScanLine(1) - Bitmap.ScanLine(0), static_cast<ptrdiff_t>(Expected));
        EXPECT_EQ(Bitmap.ScanLine(2) - Bitmap.ScanLine(1), static_cast<ptrdiff_t>(Expected));
        for (const uint8_t Byte : StorageOf(Bitmap))
            ASSERT_EQ(Byte, 255) << "width " << Width;
        for (int Y = 0; Y < 3; ++Y)
            for (int X = 0; X < Width; ++X)
                ASSERT_EQ(Bitmap.GetPixel(X, Y), clWhite);
    }
}

TEST(Bitmap, PixelsAreStoredBlueGreenRed)
{
    TBitmap Bitmap;
    Bitmap.SetSize(3, 2);
    Bitmap.SetPixel(1, 1, 0x123456);
    const uint8_t* Pixel = static_cast<const TBitmap&>(Bitmap).ScanLine(1) + 3;
    EXPECT_EQ(Pixel[0], 0x12);
    EXPECT_EQ(Pixel[1], 0x34);
    EXPECT_EQ(Pixel[2], 0x56);
    EXPECT_EQ(Bitmap.GetPixel(1, 1), 0x123456u);

    // Row access and pixel access see each other's changes at once.
    uint8_t* Row = Bitmap.ScanLine(0);
    // Bytes 6 to 8 are the pixel at X = 2, blue first, so they read back as 0xAABBCC.
    Row[6] = 0xAA;
    Row[7] = 0xBB;
    Row[8] = 0xCC;
    EXPECT_EQ(Bitmap.GetPixel(2, 0), 0xAABBCCu);
}

TEST(Bitmap, ResizeKeepsPixelsFromTheTopLeft)
{
    TBitmap Bitmap = Numbered(4, 3);
    Bitmap.SetWidth(6);
    Bitmap.SetHeight(5);
    for (int Y = 0; Y < 5; ++Y)
        for (int X = 0; X < 6; ++X)
            EXPECT_EQ(Bitmap.GetPixel(X, Y), X < 4 && Y < 3 ? ColorAt(X, Y) : clWhite) << X << ", " << Y;

    Bitmap.SetSize(2, 2);
    for (int Y = 0; Y < 2; ++Y)
        for (int X = 0; X < 2; ++X)
            EXPECT_EQ(Bitmap.GetPixel(X, Y), ColorAt(X, Y));

    // Growing again brings back white, not the pixels cut off before.
    Bitmap.SetSize(4, 3);
    for (int Y = 0; Y < 3; ++Y)
        for (int X = 0; X < 4; ++X)
            EXPECT_EQ(Bitmap.GetPixel(X, Y), X < 2 && Y < 2 ? ColorAt(X, Y) : clWhite) << X << ", " << Y;
}

TEST(Bitmap, OutsideReadsInvalidAndWritesNothing)
{
    EXPECT_NE(CLR_INVALID, clBlack);
    EXPECT_NE(CLR_INVALID, clWhite);
    TBitmap Bitmap = Numbered(5, 4);
    const std::vector<uint8_t> Before = StorageOf(Bitmap);
    // The first position past each edge, then extremes that would overflow careless index
    // arithmetic. At width 5 a row has 15 pixel bytes and one of padding, so an unchecked write at
    // X = 5 would hit the padding and the next row; the comparison of the full storage would show
    // it.
    const int Outside[][2] = { { -1, 0 }, { 0, -1 }, { 5, 0 }, { 0, 4 }, { 5, 4 }, { -1, -1 }, { INT_MIN, 0 },
        { 0, INT_MAX }, { INT_MAX, INT_MAX } };
    for (const auto& Position : Outside) {
        EXPECT_EQ(Bitmap.GetPixel(Position[0], Position[1]), CLR_INVALID) << Position[0] << ", " << Position[1];
        Bitmap.SetPixel(Position[0], Position[1], clBlack);
    }
    EXPECT_EQ(StorageOf(Bitmap), Before);
}

TEST(Bitmap, CopySharesUntilWrittenAndStaysIndependent)
{
    TBitmap Original = Numbered(7, 5);
    TBitmap Copy = Original;
    EXPECT_TRUE(Copy.SharesPixelsWith(Original));
    EXPECT_EQ(StorageOf(Copy), StorageOf(Original));

    // A read through the const row access keeps sharing.
    (void)static_cast<const TBitmap&>(Copy).ScanLine(0);
    EXPECT_TRUE(Copy.SharesPixelsWith(Original));

    Copy.SetPixel(0, 0, clBlack);
    EXPECT_FALSE(Copy.SharesPixelsWith(Original));
    EXPECT_EQ(Original.GetPixel(0, 0), ColorAt(0, 0));
    EXPECT_EQ(Copy.GetPixel(0, 0), clBlack);

    // The other way round: the original written through its rows.
    TBitmap Second;
    Second.Assign(Original);
    EXPECT_TRUE(Second.SharesPixelsWith(Original));
    // The separation has to happen inside ScanLine, since the memset through the returned pointer
    // is invisible to the bitmap.
    std::memset(Original.ScanLine(4), 0, Original.RowStride());
    EXPECT_FALSE(Second.SharesPixelsWith(Original));
    EXPECT_EQ(Second.GetPixel(3, 4), ColorAt(3, 4));
    EXPECT_EQ(Original.GetPixel(3, 4), clBlack);

    // Releasing the original leaves the copies as they were.
    const std::vector<uint8_t> Kept = StorageOf(Second);
    Original = TBitmap();
    EXPECT_EQ(StorageOf(Second), Kept);

    // Resizing a copy leaves the original alone, painted or not.
    TBitmap Third = Second;
    Third.SetSize(2, 2);
    EXPECT_EQ(Second.Width(), 7);
    EXPECT_EQ(StorageOf(Second), Kept);
    TBitmap Fourth = Second;
    // Nothing is checked about the pixel values after this call, only the size, the stride and the
    // independence from Second.
    Fourth.SetSizeUnpainted(9, 3);
    EXPECT_FALSE(Fourth.SharesPixelsWith(Second));
    EXPECT_EQ(Fourth.Width(), 9);
    EXPECT_EQ(Fourth.RowStride(), TBitmap::StrideFor(9));
    std::memset(Fourth.ScanLine(2), 0, Fourth.RowStride());
    EXPECT_EQ(StorageOf(Second), Kept);
}

TEST(Bitmap, CopyOfEmptyIsEmpty)
{
    const TBitmap Empty;
    TBitmap Copy = Empty;
    EXPECT_TRUE(Copy.Empty());
    // Two empty bitmaps have no pixels to share, so this is false even right after a copy.
    EXPECT_FALSE(Copy.SharesPixelsWith(Empty));
    Copy.SetSize(1, 1);
    EXPECT_TRUE(Empty.Empty());
}
