// The bitmap held by its cells against the plain bitmap the same file gives:
// every operation, the counts of black pixels, and the saved bytes.

#include "TestSupport.h"

#include "convert/Conversion.h"
#include "export/internal/CellRows.h"
#include "export/JpegExport.h"
#include "jpeg/LumaEncoder.h"
#include "platform/FileStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace TestSupport;

namespace {

TBitmap CellMosaicOf(const std::string& FileName)
{
    TFileStream Stream(FileName);
    return BuildMosaicFromFile(Stream);
}

// Every byte of the bitmap's rows, padding included, read through the const
// row access.
TBytes StorageOf(const TBitmap& Bitmap)
{
    TBytes Bytes;
    for (int Row = 0; Row < Bitmap.Height(); ++Row) {
        const uint8_t* Line = Bitmap.ScanLine(Row);
        Bytes.insert(Bytes.end(), Line, Line + Bitmap.RowStride());
    }
    return Bytes;
}

// The model's count of black pixels of cell (Column, Row), before the cells
// are painted.
int ModelCount(const TModelPicture& Binarized, int Column, int Row)
{
    int Count = 0;
    for (int Y = Row * 10; Y < std::min(Row * 10 + 10, Binarized.Height); ++Y)
        for (int X = Column * 10; X < std::min(Column * 10 + 10, Binarized.Width); ++X)
            Count += Binarized.IsBlack(X, Y) ? 1 : 0;
    return Count;
}

// Sizes that end inside a pixel, a row and a band, edge cells of every width,
// and pictures big enough to be split among threads.
const size_t Sizes[] = { 1, 7, 13, 299, 300, 301, 3 * 15 * 15, 3 * 17 * 16 + 2, 4321, 123457, 3'000'001 };

} // namespace

TEST(CellForm, CountsAreTheModelsAndPixelsThePlainMosaics)
{
    TTempFolder Folder;
    for (const size_t Size : Sizes) {
        SCOPED_TRACE(std::to_string(Size) + " bytes");
        const TBytes File = RandomBytes(Size, static_cast<uint32_t>(Size) + 11);
        WriteBytes(Folder.File("input"), File);
        const TBitmap Cells = CellMosaicOf(Folder.File("input"));
        const TBitmap Plain = MosaicOf(Folder.File("input"));
        ASSERT_NE(Cells.Cells(), nullptr);
        const TCellGrid& Grid = *Cells.Cells();
        const TModelPicture Binarized = ModelBinarized(File);
        ASSERT_EQ(Grid.Columns(), (Binarized.Width + 9) / 10);
        ASSERT_EQ(Grid.Rows(), (Binarized.Height + 9) / 10);
        for (int Row = 0; Row < Grid.Rows(); ++Row)
            for (int Column = 0; Column < Grid.Columns(); ++Column)
                ASSERT_EQ(Grid.BlackCount(Column, Row), ModelCount(Binarized, Column, Row)) << Column << ", " << Row;
        // Pixel reads inside and one past every edge.
        for (int Y = -1; Y <= Plain.Height(); ++Y)
            for (int X = -1; X <= Plain.Width(); ++X)
                ASSERT_EQ(Cells.GetPixel(X, Y), Plain.GetPixel(X, Y)) << X << ", " << Y;
        EXPECT_EQ(Cells.RowStride(), Plain.RowStride());
        EXPECT_EQ(StorageOf(Cells), StorageOf(Plain));
        EXPECT_NE(Cells.Cells(), nullptr) << "reading keeps the cells";
    }
}

TEST(CellForm, AnEmptyFileGivesAnEmptyBitmap)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("input"), {});
    const TBitmap Empty = CellMosaicOf(Folder.File("input"));
    EXPECT_TRUE(Empty.Empty());
    EXPECT_EQ(Empty.GetPixel(0, 0), CLR_INVALID);
    EXPECT_EQ(JpegOf(Empty), TBytes());
}

// Each way of writing turns a copy into plain rows of the same pixels and
// leaves the original held by its cells, as it was.
TEST(CellForm, WritesMakePlainRowsAndLeaveCopiesAlone)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("input"), RandomBytes(3 * 45 * 44 + 1, 3));
    const TBitmap Original = CellMosaicOf(Folder.File("input"));
    const TBytes Before = StorageOf(Original);
    const TBitmap Plain = MosaicOf(Folder.File("input"));

    TBitmap Written = Original;
    EXPECT_TRUE(Written.SharesPixelsWith(Original));
    Written.SetPixel(-1, 3, clBlack);
    EXPECT_NE(Written.Cells(), nullptr) << "a write outside changes nothing";
    Written.SetPixel(44, 43, 0x123456);
    EXPECT_EQ(Written.Cells(), nullptr);
    EXPECT_FALSE(Written.SharesPixelsWith(Original));
    TBitmap Expected = Plain;
    Expected.SetPixel(44, 43, 0x123456);
    EXPECT_EQ(StorageOf(Written), StorageOf(Expected));

    TBitmap ThroughRow = Original;
    std::memset(ThroughRow.ScanLine(7), 0x40, 6);
    Expected = Plain;
    std::memset(Expected.ScanLine(7), 0x40, 6);
    EXPECT_EQ(StorageOf(ThroughRow), StorageOf(Expected));

    TBitmap Resized = Original;
    Resized.SetSize(Original.Width(), Original.Height());
    EXPECT_NE(Resized.Cells(), nullptr) << "the same size keeps the cells";
    Resized.SetSize(50, 50);
    Expected = Plain;
    Expected.SetSize(50, 50);
    EXPECT_EQ(StorageOf(Resized), StorageOf(Expected));

    EXPECT_EQ(StorageOf(Original), Before);
    EXPECT_NE(Original.Cells(), nullptr);
}

// Rows made from the cells on several threads at once are the same rows, and
// each band's rows are made once (threaded code; see the sanitizer runs).
TEST(CellForm, RowsReadOnManyThreadsAtOnce)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("input"), RandomBytes(3'000'000, 8));
    const TBitmap Cells = CellMosaicOf(Folder.File("input"));
    const TBitmap Plain = MosaicOf(Folder.File("input"));
    std::vector<int> Mismatches(6, 0);
    {
        std::vector<std::jthread> Readers;
        for (size_t Reader = 0; Reader < Mismatches.size(); ++Reader)
            Readers.emplace_back([&, Reader] {
                for (int Row = 0; Row < Cells.Height(); ++Row)
                    if (std::memcmp(Cells.ScanLine(Row), Plain.ScanLine(Row), Cells.RowStride()) != 0)
                        ++Mismatches[Reader];
            });
    }
    EXPECT_EQ(Mismatches, std::vector<int>(Mismatches.size(), 0));
    EXPECT_EQ(Cells.ScanLine(0), Cells.ScanLine(9)) << "the rows of a band are one";
    EXPECT_NE(Cells.ScanLine(9), Cells.ScanLine(10));
}

// Saved from the cells, the bytes the plain mosaic's Save writes: every
// width from 1 to 48 (each remainder of 16 and 10), plain fills and content.
TEST(CellForm, SavesTheBytesOfThePlainMosaic)
{
    std::vector<size_t> Extra(std::begin(Sizes), std::end(Sizes));
    for (size_t Width = 1; Width <= 48; ++Width)
        Extra.push_back(3 * Width * Width + Width % 3);
    TTempFolder Folder;
    uint32_t Seed = 20;
    for (const size_t Size : Extra)
        for (const int Fill : { -1, 0, 255 }) {
            SCOPED_TRACE(std::to_string(Size) + " bytes, fill " + std::to_string(Fill));
            WriteBytes(
                Folder.File("input"), Fill < 0 ? RandomBytes(Size, Seed++) : TBytes(Size, static_cast<uint8_t>(Fill)));
            const TBitmap Cells = CellMosaicOf(Folder.File("input"));
            ASSERT_TRUE(JpegOf(Cells) == JpegOf(MosaicOf(Folder.File("input"))));
            ASSERT_NE(Cells.Cells(), nullptr) << "saving keeps the cells";
        }
}

// Where the parallel coder does not apply, libjpeg's codes the rows the cells
// give, one caller asking for up to 16 at a time: the same bytes.
TEST(CellForm, RowsForLibjpegsCoderGiveTheSameBytes)
{
    TTempFolder Folder;
    for (const size_t Size : { size_t { 301 }, size_t { 3 * 37 * 36 + 1 }, size_t { 123457 } }) {
        WriteBytes(Folder.File("input"), RandomBytes(Size, static_cast<uint32_t>(Size)));
        const TBitmap Cells = CellMosaicOf(Folder.File("input"));
        const TCellGrid& Grid = *Cells.Cells();
        TCellRows Rows(Grid, 1);
        TBytes Jpeg;
        const TByteWriter Append = [](void* Context, const uint8_t* Bytes, size_t Count) {
            static_cast<TBytes*>(Context)->insert(static_cast<TBytes*>(Context)->end(), Bytes, Bytes + Count);
            return true;
        };
        CompressLuma({ 30, false, false }, Grid.Width(), Grid.Height(), TCellRows::SupplyRows, &Rows, Append, &Jpeg,
            TLumaEncoder::Reference);
        EXPECT_TRUE(Jpeg == JpegOf(MosaicOf(Folder.File("input")))) << Size;
    }
}

#ifdef DRAVIK_CONVERT
// The window's Open and Save, from the cells, against dravik-convert on
// files of a few GB up to the largest the converter takes: sparse, with
// random bytes at the start, the middle and the end so that every part of
// the picture has both tones.
TEST(CellFormHuge, SavesWhatDravikConvertWritesUpToTheLimit)
{
    TTempFolder Folder;
    const std::string Input = Folder.File("huge.bin");
    constexpr int64_t Patch = int64_t { 1 } << 20;
    for (const int64_t Size : { (int64_t { 1 } << 30) + 1, int64_t { 3'000'000'000 }, MaxInputSize }) {
        SCOPED_TRACE(std::to_string(Size) + " bytes");
        bool Sized = false;
        MakeSparseFile(Input, Size, Sized);
        ASSERT_TRUE(Sized);
        for (const int64_t At : { int64_t { 0 }, Size / 2, Size - Patch }) {
            std::FILE* File = std::fopen(Input.c_str(), "r+b");
            ASSERT_NE(File, nullptr);
            const TBytes Bytes = RandomBytes(static_cast<size_t>(Patch), static_cast<uint32_t>(At));
            ASSERT_EQ(::fseeko(File, At, SEEK_SET), 0);
            ASSERT_EQ(std::fwrite(Bytes.data(), 1, Bytes.size(), File), Bytes.size());
            ASSERT_EQ(std::fclose(File), 0);
        }
        const TBitmap Cells = CellMosaicOf(Input);
        SaveBitmapAsJpeg(Cells, Folder.File("window.jpg"));
        const TProgramResult Result = RunProgram(DRAVIK_CONVERT, { Input, Folder.File("convert.jpg") });
        ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
        EXPECT_TRUE(ReadBytes(Folder.File("window.jpg")) == ReadBytes(Folder.File("convert.jpg")));
    }
}
#endif
