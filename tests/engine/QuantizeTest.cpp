#include "TestSupport.h"

#include "convert/Conversion.h"
#include "convert/internal/Bands.h"
#include "platform/FileStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace TestSupport;

namespace {

bool AllOf(const TBitmap& Bitmap, TColor Color)
{
    for (int Y = 0; Y < Bitmap.Height(); ++Y)
        for (int X = 0; X < Bitmap.Width(); ++X)
            if (Bitmap.GetPixel(X, Y) != Color)
                return false;
    return true;
}

// A white bitmap with the first Count positions of the cell at (Left, Top)
// black, column by column.
TBitmap WithBlackInCell(int Width, int Height, int Left, int Top, int Count)
{
    TBitmap Bitmap;
    Bitmap.SetSize(Width, Height);
    for (int Index = 0; Index < Count; ++Index)
        Bitmap.SetPixel(Left + Index / 10, Top + Index % 10, clBlack);
    return Bitmap;
}

} // namespace

TEST(Threshold, ByteSums)
{
    struct TCase {
        uint8_t Blue, Green, Red;
        bool Black;
    };
    const TCase Cases[] = {
        { 0, 0, 0, true },
        { 127, 127, 129, true },
        { 128, 128, 127, true },
        { 255, 128, 0, true },
        { 0, 0, 255, true },
        { 128, 128, 128, false },
        { 255, 129, 0, false },
        { 0, 255, 129, false },
        { 255, 255, 255, false },
        { 127, 127, 127, true },
        { 1, 1, 1, true },
        { 200, 200, 0, false },
    };
    for (const TCase& Case : Cases) {
        uint8_t Row[] = { Case.Blue, Case.Green, Case.Red, 7, 7, 7, 0xEE };
        BinarizePixels(Row, 1);
        const uint8_t Tone = Case.Black ? 0 : 255;
        EXPECT_EQ(Row[0], Tone) << int { Case.Blue } << " " << int { Case.Green } << " " << int { Case.Red };
        EXPECT_EQ(Row[1], Tone);
        EXPECT_EQ(Row[2], Tone);
        // Only the pixels asked for are touched.
        EXPECT_EQ(Row[3], 7);
        EXPECT_EQ(Row[6], 0xEE);
    }

    // The same cases side by side in one long row, each at many places.
    constexpr int Count = static_cast<int>(std::size(Cases));
    constexpr int Width = Count * 5 + 3;
    TBytes Row;
    for (int X = 0; X < Width; ++X) {
        const TCase& Case = Cases[(X * 7) % Count];
        Row.insert(Row.end(), { Case.Blue, Case.Green, Case.Red });
    }
    BinarizePixels(Row.data(), Width);
    for (int X = 0; X < Width; ++X) {
        const uint8_t Tone = Cases[(X * 7) % Count].Black ? 0 : 255;
        ASSERT_EQ(Row[X * 3], Tone) << X;
        ASSERT_EQ(Row[X * 3 + 1], Tone) << X;
        ASSERT_EQ(Row[X * 3 + 2], Tone) << X;
    }
}

TEST(Threshold, WholeRow)
{
    TBytes Row = RandomBytes(3 * 1001 + 1, 5);
    const TBytes Before = Row;
    BinarizePixels(Row.data(), 1001);
    for (size_t Pixel = 0; Pixel < 1001; ++Pixel) {
        const unsigned Sum = unsigned { Before[Pixel * 3] } + Before[Pixel * 3 + 1] + Before[Pixel * 3 + 2];
        const uint8_t Tone = Sum <= 383 ? 0 : 255;
        ASSERT_EQ(Row[Pixel * 3], Tone) << Pixel;
        ASSERT_EQ(Row[Pixel * 3 + 1], Tone) << Pixel;
        ASSERT_EQ(Row[Pixel * 3 + 2], Tone) << Pixel;
    }
    EXPECT_EQ(Row.back(), Before.back());
}

TEST(Cells, FiftyIsWhiteFiftyOneIsBlack)
{
    for (const int Count : { 0, 1, 50, 51, 99, 100 }) {
        TBitmap Single = WithBlackInCell(10, 10, 0, 0, Count);
        QuantizeCells(Single);
        EXPECT_TRUE(AllOf(Single, Count > 50 ? clBlack : clWhite)) << Count;

        // Inside a larger picture, only that cell turns.
        TBitmap Larger = WithBlackInCell(30, 30, 10, 20, Count);
        QuantizeCells(Larger);
        for (int Y = 0; Y < 30; ++Y)
            for (int X = 0; X < 30; ++X)
                ASSERT_EQ(Larger.GetPixel(X, Y), Count > 50 && X >= 10 && X < 20 && Y >= 20 ? clBlack : clWhite)
                    << Count << " at " << X << ", " << Y;
    }
}

TEST(Cells, EdgeCellsKeepTheLimitOfFifty)
{
    struct TCase {
        int Width, Height, Left, Top, Count;
        bool Black;
    };
    // clang-format off
    const TCase Cases[] = {
        {15, 15, 10, 0, 50, false}, // 5 x 10 inside: never more than 50
        {15, 15, 0, 10, 50, false},
        {16, 10, 10, 0, 50, false}, // 6 x 10 inside
        {16, 10, 10, 0, 51, true},
        {16, 16, 10, 10, 36, false}, // 6 x 6 inside
    };
    // clang-format on
    for (const TCase& Case : Cases) {
        TBitmap Bitmap;
        Bitmap.SetSize(Case.Width, Case.Height);
        int Painted = 0;
        for (int X = Case.Left; X < Case.Width && Painted < Case.Count; ++X)
            for (int Y = Case.Top; Y < Case.Top + 10 && Y < Case.Height && Painted < Case.Count; ++Y, ++Painted)
                Bitmap.SetPixel(X, Y, clBlack);
        ASSERT_EQ(Painted, Case.Count);
        QuantizeCells(Bitmap);
        for (int Y = 0; Y < Case.Height; ++Y)
            for (int X = 0; X < Case.Width; ++X) {
                const bool InCell = X >= Case.Left && X < Case.Left + 10 && Y >= Case.Top && Y < Case.Top + 10;
                ASSERT_EQ(Bitmap.GetPixel(X, Y), Case.Black && InCell ? clBlack : clWhite)
                    << Case.Width << " x " << Case.Height << " at " << X << ", " << Y;
            }
    }
}

// W = 15: the second column of cells has 5 pixel columns inside, so it stays
// white even when every byte is 0; only the full top-left cell turns black.
TEST(Cells, FifteenWideFromZeroBytes)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("zeros"), TBytes(15 * 15 * 3, 0));
    const TBitmap Bitmap = MosaicOf(Folder.File("zeros"));
    ASSERT_EQ(Bitmap.Width(), 15);
    ASSERT_EQ(Bitmap.Height(), 15);
    for (int Y = 0; Y < 15; ++Y)
        for (int X = 0; X < 15; ++X)
            ASSERT_EQ(Bitmap.GetPixel(X, Y), X < 10 && Y < 10 ? clBlack : clWhite) << X << ", " << Y;
}

// Up to 7 x 7 (147 bytes) no cell holds more than 49 pixels, so the picture
// ends white whatever the bytes. From 148 bytes it is 7 x 8: 150 zero bytes
// make 50 black pixels (white), 152 make 51 (black).
TEST(Cells, SmallPicturesAreAlwaysWhite)
{
    TTempFolder Folder;
    for (size_t Size = 1; Size <= 147; ++Size) {
        for (const TBytes& File : { TBytes(Size, 0), RandomBytes(Size, 9) }) {
            WriteBytes(Folder.File("small"), File);
            ASSERT_TRUE(AllOf(MosaicOf(Folder.File("small")), clWhite)) << Size;
        }
    }
    for (const size_t Size : { size_t { 148 }, size_t { 150 }, size_t { 151 }, size_t { 152 }, size_t { 153 } }) {
        WriteBytes(Folder.File("small"), TBytes(Size, 0));
        const TBitmap Bitmap = MosaicOf(Folder.File("small"));
        ASSERT_EQ(Bitmap.Width(), 7);
        ASSERT_EQ(Bitmap.Height(), 8);
        EXPECT_TRUE(AllOf(Bitmap, Size >= 152 ? clBlack : clWhite)) << Size;
    }
}

TEST(Cells, UniformFiles)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("zeros"), TBytes(30000, 0));
    const TBitmap Black = MosaicOf(Folder.File("zeros"));
    EXPECT_EQ(Black.Width(), 100);
    EXPECT_EQ(Black.Height(), 100);
    EXPECT_TRUE(AllOf(Black, clBlack));

    WriteBytes(Folder.File("ones"), TBytes(30000, 0xFF));
    const TBitmap White = MosaicOf(Folder.File("ones"));
    EXPECT_EQ(White.Width(), 100);
    EXPECT_TRUE(AllOf(White, clWhite));
}

TEST(Cells, EmptyBitmapHasNoCells)
{
    TBitmap Bitmap;
    QuantizeCells(Bitmap);
    EXPECT_TRUE(Bitmap.Empty());
    Bitmap.SetSize(0, 5);
    QuantizeCells(Bitmap);
    EXPECT_EQ(Bitmap.Height(), 5);
}

// The engine's cell majority against the same rule done one position at a
// time through GetPixel and SetPixel, on random pictures of many shapes and
// densities near the limit.
TEST(Cells, MatchesPixelByPixelModel)
{
    const TPictureSize Sizes[] = { { 1, 1 }, { 7, 7 }, { 9, 11 }, { 10, 10 }, { 11, 10 }, { 15, 15 }, { 16, 17 },
        { 23, 9 }, { 40, 1 }, { 1, 40 }, { 100, 100 }, { 101, 99 }, { 37, 250 }, { 255, 3 }, { 1155, 21 } };
    std::mt19937 Engine(2026);
    for (const TPictureSize& Size : Sizes) {
        for (const double Density : { 0.2, 0.45, 0.5, 0.52, 0.55, 0.8 }) {
            std::bernoulli_distribution IsBlack(Density);
            TBitmap Bitmap;
            Bitmap.SetSize(Size.Width, Size.Height);
            for (int Y = 0; Y < Size.Height; ++Y)
                for (int X = 0; X < Size.Width; ++X)
                    if (IsBlack(Engine))
                        Bitmap.SetPixel(X, Y, clBlack);
            TBitmap Expected = Bitmap;
            PixelByPixelQuantize(Expected);
            QuantizeCells(Bitmap);
            ASSERT_EQ(PictureOf(Bitmap).Black, PictureOf(Expected).Black)
                << Size.Width << " x " << Size.Height << " at density " << Density;
        }
    }
}

// The whole conversion, file to mosaic, against the plain model.
TEST(Cells, ConversionMatchesModel)
{
    TTempFolder Folder;
    for (const size_t Size : { size_t { 7 }, size_t { 299 }, size_t { 300 }, size_t { 301 }, size_t { 675 },
             size_t { 4321 }, size_t { 30000 }, size_t { 123457 }, size_t { 400'000 }, size_t { 3'000'001 } }) {
        const TBytes File = RandomBytes(Size, static_cast<uint32_t>(Size) + 1);
        WriteBytes(Folder.File("input"), File);
        const TModelPicture Actual = PictureOf(MosaicOf(Folder.File("input")));
        const TModelPicture Expected = ModelMosaic(File);
        ASSERT_EQ(Actual.Width, Expected.Width) << Size;
        ASSERT_EQ(Actual.Height, Expected.Height) << Size;
        ASSERT_EQ(Actual.Black, Expected.Black) << Size;
    }
}

// The band decision straight from the file's bytes against binarizing each
// row and then deciding: widths around the 32 pixels the vector code takes at
// a time, bands of every height, pixel sums at the threshold and cells at the
// black limit.
TEST(Cells, DecidingFromBytesMatchesBinarizingFirst)
{
    std::mt19937 Engine(77);
    std::vector<int> Widths;
    for (int Width = 1; Width <= 70; ++Width)
        Widths.push_back(Width);
    Widths.insert(Widths.end(), { 95, 96, 97, 640, 1155, 5774 });
    for (const int Width : Widths) {
        for (const int RowCount : { 1, 2, 5, 9, 10 }) {
            // Pixels whose byte sums lie just either side of the threshold,
            // black with a chance near one half so that cells fall either
            // side of their limit.
            const size_t RowBytes = static_cast<size_t>(Width) * 3;
            std::vector<TBytes> Rows(RowCount, TBytes(RowBytes));
            std::uniform_int_distribution<int> Sum(380, 387);
            std::uniform_int_distribution<int> Share(0, 255);
            for (TBytes& Row : Rows)
                for (int X = 0; X < Width; ++X) {
                    const int Total = Sum(Engine);
                    const int Blue = std::max(0, Total - 510 + Share(Engine) % 3);
                    const int Green = std::min(255, (Total - Blue) / 2);
                    // The channels take turns at holding each share.
                    const int Turn = Share(Engine) % 3;
                    Row[X * 3 + Turn] = static_cast<uint8_t>(Blue);
                    Row[X * 3 + (Turn + 1) % 3] = static_cast<uint8_t>(Green);
                    Row[X * 3 + (Turn + 2) % 3] = static_cast<uint8_t>(Total - Blue - Green);
                }
            std::vector<TBytes> Binarized = Rows;
            const uint8_t* ByteRows[CellSize];
            uint8_t* BinarizedRows[CellSize];
            for (int Row = 0; Row < RowCount; ++Row) {
                ByteRows[Row] = Rows[Row].data();
                BinarizedRows[Row] = Binarized[Row].data();
                BinarizePixels(BinarizedRows[Row], Width);
            }
            const size_t Cells = static_cast<size_t>(Width + CellSize - 1) / CellSize;
            std::vector<uint8_t> Expected(Cells), Actual(Cells, 7);
            TBytes Counters(static_cast<size_t>(Width), 99);
            DecideBand(BinarizedRows, RowCount, Width, Counters.data(), Expected.data());
            const std::vector<TBytes> Before = Rows;
            std::fill(Counters.begin(), Counters.end(), 99);
            DecideBand(ByteRows, RowCount, Width, Counters.data(), Actual.data());
            ASSERT_EQ(Actual, Expected) << Width << " x " << RowCount;
            ASSERT_EQ(Rows, Before) << "the rows are left as they were";
        }
    }
}

// The one-pass mosaic against reading first and quantizing after, byte for
// byte with the row padding: sizes that end inside a pixel, a row and a
// band, and pictures big enough to be split among threads.
TEST(Cells, OnePassMosaicMatchesTwoPasses)
{
    TTempFolder Folder;
    for (const size_t Size : { size_t { 0 }, size_t { 1 }, size_t { 7 }, size_t { 299 }, size_t { 301 },
             size_t { 4321 }, size_t { 123457 }, size_t { 3'000'001 }, size_t { 12'000'007 } }) {
        WriteBytes(Folder.File("input"), RandomBytes(Size, static_cast<uint32_t>(Size) + 5));
        const TBitmap Expected = MosaicOf(Folder.File("input"));
        TFileStream Stream(Folder.File("input"));
        const TBitmap Actual = BuildMosaicFromFile(Stream);
        ASSERT_EQ(Actual.Width(), Expected.Width()) << Size;
        ASSERT_EQ(Actual.Height(), Expected.Height()) << Size;
        for (int Row = 0; Row < Actual.Height(); ++Row)
            ASSERT_EQ(std::memcmp(Actual.ScanLine(Row), Expected.ScanLine(Row), Actual.RowStride()), 0)
                << Size << " row " << Row;
    }
}

// The black pixels counted per cell against counting them one by one: every
// width up to a few cells past the 32 pixels the vector code takes, every
// band height, from no black pixel to all of them.
TEST(Cells, CountsEveryBlackPixelOfEachCell)
{
    std::mt19937 Engine(91);
    for (int Width = 1; Width <= 100; ++Width)
        for (const int RowCount : { 1, 3, 10 })
            for (const int Percent : { 0, 50, 100 }) {
                std::vector<TBytes> Rows(static_cast<size_t>(RowCount), TBytes(static_cast<size_t>(Width) * 3));
                const uint8_t* RowPointers[CellSize];
                std::vector<int> Expected(static_cast<size_t>(Width + CellSize - 1) / CellSize);
                for (int Row = 0; Row < RowCount; ++Row) {
                    for (int X = 0; X < Width; ++X) {
                        const bool Black = static_cast<int>(Engine() % 100) < Percent;
                        const int Sum
                            = Black ? 383 - static_cast<int>(Engine() % 200) : 384 + static_cast<int>(Engine() % 300);
                        for (int Channel = 0; Channel < 3; ++Channel)
                            Rows[static_cast<size_t>(Row)][static_cast<size_t>(3 * X + Channel)]
                                = static_cast<uint8_t>(Sum / 3 + (Channel < Sum % 3 ? 1 : 0));
                        Expected[static_cast<size_t>(X / CellSize)] += Black;
                    }
                    RowPointers[Row] = Rows[static_cast<size_t>(Row)].data();
                }
                TBytes Counters(static_cast<size_t>(Width), 99);
                TBytes Counts(Expected.size(), 7);
                CountBandCells(RowPointers, RowCount, Width, Counters.data(), Counts.data());
                for (size_t Cell = 0; Cell < Expected.size(); ++Cell)
                    ASSERT_EQ(Counts[Cell], Expected[Cell]) << Width << " x " << RowCount << ", cell " << Cell;
            }
}
