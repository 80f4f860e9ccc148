// The parallel coder writes exactly what libjpeg writes for the same picture,
// whatever the picture's size, its content, the threads and the parts.

#include "LumaPictures.h"
#include "TestSupport.h"

#include "jpeg/internal/Compressor.h"
#include "jpeg/LumaEncoder.h"
#include "jpeg/ParallelEncoder.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace TestSupport;

namespace {

constexpr int Quality = 30;
const TJpegSettings Export { Quality, false, false };
constexpr int ThreadCounts[] = { 1, 2, 3, 7, 15 };

constexpr TContent Contents[] = { TContent::Mosaic, TContent::Noise, TContent::Gray };

// libjpeg's own coder, fed three-byte scanlines.
TBytes LibjpegBytes(const TLumaPicture& Picture)
{
    TBytes Output;
    CompressLuma(Export, Picture.Width, Picture.Height, SupplyPicture, const_cast<TLumaPicture*>(&Picture), AppendBytes,
        &Output, TLumaEncoder::Reference);
    return Output;
}

// Hands each worker copies of its rows in a buffer of its own, overwritten on
// the worker's next call, so that a coder keeping rows too long reads wrong
// samples; and notes any call that breaks the contract.
struct TWorkerRows {
    const TLumaPicture* Picture;
    int Threads;
    std::vector<std::vector<uint8_t>> Buffers;
    std::atomic<bool> Broken = false;
    std::atomic<int> Refuse = -1; // the MCU row to refuse, or -1
};

bool SupplyWorkerRows(void* Context, int Worker, int McuRow, const uint8_t** Rows)
{
    auto* Source = static_cast<TWorkerRows*>(Context);
    const TLumaPicture& Picture = *Source->Picture;
    if (Worker < 0 || Worker >= Source->Threads || McuRow < 0 || 16 * McuRow >= Picture.Height) {
        Source->Broken = true;
        return false;
    }
    if (McuRow == Source->Refuse)
        return false;
    std::vector<uint8_t>& Buffer = Source->Buffers[static_cast<size_t>(Worker)];
    Buffer.assign(Picture.Stride * 16, 0);
    for (int Row = 0; Row < 16; ++Row) {
        uint8_t* Copy = Buffer.data() + Picture.Stride * static_cast<size_t>(Row);
        std::memcpy(Copy, Picture.Row(std::min(16 * McuRow + Row, Picture.Height - 1)), Picture.Stride);
        Rows[Row] = Copy;
    }
    return true;
}

TBytes ParallelBytes(const TLumaPicture& Picture, int Threads, int64_t McusPerPart, int RefuseRow = -1)
{
    TWorkerRows Source { &Picture, Threads, std::vector<std::vector<uint8_t>>(static_cast<size_t>(Threads)) };
    Source.Refuse = RefuseRow;
    TParallelJob Job { Picture.Width, Picture.Height, SupplyWorkerRows, &Source, Threads, McusPerPart };
    TBytes Output;
    CompressLumaParallel(Export, Job, AppendBytes, &Output);
    EXPECT_FALSE(Source.Broken) << "a worker asked for rows outside its contract";
    return Output;
}

std::string Describe(int Width, int Height, TContent Content, int Threads, int64_t McusPerPart)
{
    static const char* const Names[] = { "mosaic", "noise", "gray" };
    return std::to_string(Width) + " x " + std::to_string(Height) + " " + Names[static_cast<int>(Content)] + ", "
        + std::to_string(Threads) + " threads, " + std::to_string(McusPerPart) + " MCUs a part";
}

class ParallelEncoder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ParallelEncoderApplies(Export))
            GTEST_SKIP() << "this libjpeg has no parallel coder; libjpeg's own coder is used";
    }

    // Holds the parallel coder to libjpeg for one picture; false on a mismatch.
    bool Matches(const TLumaPicture& Picture, int Threads, int64_t McusPerPart, TContent Content)
    {
        SCOPED_TRACE(Describe(Picture.Width, Picture.Height, Content, Threads, McusPerPart));
        const TBytes Expected = LibjpegBytes(Picture);
        const TBytes Actual = ParallelBytes(Picture, Threads, McusPerPart);
        EXPECT_TRUE(Actual == Expected) << Actual.size() << " bytes, libjpeg " << Expected.size();
        return !HasFailure();
    }
};

} // namespace

// Every width and height from 1 to 48, every content, the thread counts and
// part sizes in turn: parts of one MCU, of a few, ending inside MCU rows, and
// of whole rows.
TEST_F(ParallelEncoder, WritesLibjpegsBytesForEverySmallSize)
{
    const int64_t PartSizes[] = { 1, 2, 3, 5, 0 };
    uint32_t Case = 0;
    for (const TContent Content : Contents)
        for (int Width = 1; Width <= 48; ++Width)
            for (int Height = 1; Height <= 48; ++Height, ++Case) {
                const int Threads = ThreadCounts[Case % std::size(ThreadCounts)];
                const int64_t Part = PartSizes[Case / std::size(ThreadCounts) % std::size(PartSizes)];
                if (!Matches(MakePicture(Width, Height, Content, Case), Threads, Part, Content))
                    return;
            }
}

// Every remainder of the width and the height modulo 16 (the MCU) and 10 (the
// cell) together, on pictures of several MCU rows.
TEST_F(ParallelEncoder, WritesLibjpegsBytesForEveryRemainderOfMcuAndCell)
{
    uint32_t Case = 0;
    for (int Step = 0; Step < 80; ++Step, ++Case) {
        const int Width = 161 + Step;
        const int Height = 240 - Step;
        const TContent Content = Contents[Case % std::size(Contents)];
        const int Threads = ThreadCounts[Case % std::size(ThreadCounts)];
        const int64_t McuColumns = (Width + 15) / 16;
        // Parts that end inside an MCU row, and parts of whole rows.
        const int64_t Part = Step % 2 ? McuColumns + Step % 7 : 0;
        if (!Matches(MakePicture(Width, Height, Content, 1000 + Case), Threads, Part, Content)
            || !Matches(MakePicture(Height, Width, Content, 2000 + Case), Threads, Part, Content))
            return;
    }
}

TEST_F(ParallelEncoder, WritesLibjpegsBytesForLargerPicturesOnEveryThreadCount)
{
    uint32_t Seed = 100;
    for (const TPictureCase& Shape : LargerPictures) {
        const TLumaPicture Picture = MakePicture(Shape.Width, Shape.Height, Shape.Content, Seed++);
        const int64_t McuColumns = (Shape.Width + 15) / 16;
        for (const int Threads : ThreadCounts)
            for (const int64_t Part :
                { int64_t { 0 }, int64_t { 1 }, int64_t { 7 }, McuColumns + 3, 3 * McuColumns - 1 })
                if (!Matches(Picture, Threads, Part, Shape.Content))
                    return;
    }
}

TEST_F(ParallelEncoder, WritesLibjpegsBytesForUniformPictures)
{
    for (const uint8_t Value : { uint8_t { 0 }, uint8_t { 1 }, uint8_t { 128 }, uint8_t { 254 }, uint8_t { 255 } }) {
        SCOPED_TRACE(int { Value });
        TLumaPicture Picture = MakePicture(45, 38, TContent::Gray, 7);
        std::fill(Picture.Pixels.begin(), Picture.Pixels.end(), Value);
        EXPECT_TRUE(Matches(Picture, 3, 2, TContent::Gray));
    }
}

// cjpeg is an encoder of its own: it writes the same bytes from a PPM of the
// same picture.
TEST_F(ParallelEncoder, WritesWhatCjpegWrites)
{
    TTempFolder Folder;
    uint32_t Case = 0;
    for (const auto& [Width, Height] :
        { std::pair { 1, 1 }, std::pair { 37, 23 }, std::pair { 160, 161 }, std::pair { 331, 250 } })
        for (const TContent Content : Contents) {
            const int Threads = ThreadCounts[Case++ % std::size(ThreadCounts)];
            SCOPED_TRACE(Describe(Width, Height, Content, Threads, 5));
            const TLumaPicture Picture = MakePicture(Width, Height, Content, 500 + Case);
            const std::string Ppm = Folder.File("picture.ppm");
            const std::string Jpeg = Folder.File("picture.jpg");
            const std::string Header = "P6\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n255\n";
            TBytes Bytes(Header.begin(), Header.end());
            for (int Y = 0; Y < Height; ++Y)
                for (int X = 0; X < Width; ++X)
                    Bytes.insert(Bytes.end(), 3, Picture.Row(Y)[X]);
            WriteBytes(Ppm, Bytes);
            const TProgramResult Run
                = RunProgram(DRAVIK_CJPEG, { "-quality", "30", "-dct", "float", "-outfile", Jpeg, Ppm });
            ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
            EXPECT_TRUE(ParallelBytes(Picture, Threads, 5) == ReadBytes(Jpeg));
        }
}

// A side longer than JPEG allows is refused with libjpeg's own error, and
// nothing is written.
TEST_F(ParallelEncoder, RefusesWhatLibjpegRefuses)
{
    for (const auto& [Width, Height] : { std::pair { 65501, 3 }, std::pair { 3, 65501 } }) {
        SCOPED_TRACE(std::to_string(Width) + " x " + std::to_string(Height));
        const std::vector<uint8_t> Row(LumaRowBytes(Width), 255);
        const auto Rows = [](void* Context, int, int, const uint8_t** Into) {
            std::fill_n(Into, 16, static_cast<const uint8_t*>(Context));
            return true;
        };
        const auto ReferenceRows = [](void* Context, int, int Count, const uint8_t** Into) {
            std::fill_n(Into, Count, static_cast<const uint8_t*>(Context));
            return true;
        };
        std::string Own, Library;
        TBytes Output;
        try {
            CompressLumaParallel(
                Export, { Width, Height, Rows, const_cast<uint8_t*>(Row.data()), 2, 0 }, AppendBytes, &Output);
        } catch (const EJPEG& Error) {
            Own = Error.what();
        }
        EXPECT_TRUE(Output.empty());
        try {
            CompressLuma(Export, Width, Height, ReferenceRows, const_cast<uint8_t*>(Row.data()), AppendBytes, &Output,
                TLumaEncoder::Reference);
        } catch (const EJPEG& Error) {
            Library = Error.what();
        }
        EXPECT_FALSE(Library.empty());
        EXPECT_EQ(Own, Library);
    }
}

TEST_F(ParallelEncoder, EmptyPicturesWriteNothing)
{
    for (const auto& [Width, Height] : { std::pair { 0, 0 }, std::pair { 0, 5 }, std::pair { 5, 0 } }) {
        TBytes Output;
        TParallelJob Job { Width, Height, SupplyWorkerRows, nullptr, 3, 0 };
        CompressLumaParallel(Export, Job, AppendBytes, &Output);
        EXPECT_TRUE(Output.empty());
    }
}

// A refused row or write ends the compression with EJPEG on every thread
// count, wherever it happens.
TEST_F(ParallelEncoder, AbandonedCompressionRaisesEJPEG)
{
    const TLumaPicture Picture = MakePicture(300, 300, TContent::Mosaic, 3);
    for (const int Threads : ThreadCounts)
        for (const int Row : { 0, 9, 18 }) {
            SCOPED_TRACE(std::to_string(Threads) + " threads, row " + std::to_string(Row));
            EXPECT_THROW(ParallelBytes(Picture, Threads, 7, Row), EJPEG);
        }
    // Larger than one piece of output: the header, a piece of the segment
    // and the last piece are refused in turn.
    const TLumaPicture Large = MakePicture(1200, 1200, TContent::Gray, 4);
    for (const int Threads : ThreadCounts)
        for (const size_t Allowed : { size_t { 0 }, size_t { 1 }, size_t { 2 } }) {
            TWorkerRows Source { &Large, Threads, std::vector<std::vector<uint8_t>>(static_cast<size_t>(Threads)) };
            TParallelJob Job { Large.Width, Large.Height, SupplyWorkerRows, &Source, Threads, 1 };
            // Takes the first Allowed pieces, then refuses.
            struct TLimited {
                size_t Left;
            } Limit { Allowed };
            auto Refusing = [](void* Context, const uint8_t*, size_t) {
                auto* Counter = static_cast<TLimited*>(Context);
                return Counter->Left-- > 0;
            };
            EXPECT_THROW(CompressLumaParallel(Export, Job, Refusing, &Limit), EJPEG);
        }
}

// Settings the coder does not write are refused, never written wrongly: the
// callers then take libjpeg's own coder.
TEST_F(ParallelEncoder, RefusesSettingsItDoesNotWrite)
{
    const TLumaPicture Picture = MakePicture(40, 40, TContent::Mosaic, 5);
    for (const TJpegSettings Settings :
        { TJpegSettings { Quality, true, false }, TJpegSettings { Quality, false, true } }) {
        EXPECT_FALSE(ParallelEncoderApplies(Settings));
        TWorkerRows Source { &Picture, 2, std::vector<std::vector<uint8_t>>(2) };
        TParallelJob Job { Picture.Width, Picture.Height, SupplyWorkerRows, &Source, 2, 0 };
        TBytes Output;
        EXPECT_THROW(CompressLumaParallel(Settings, Job, AppendBytes, &Output), EJPEG);
        EXPECT_TRUE(Output.empty());
    }
}

namespace {

TBitmap GrayBitmapOf(const TLumaPicture& Picture)
{
    TBitmap Bitmap;
    Bitmap.SetSize(Picture.Width, Picture.Height);
    for (int Y = 0; Y < Picture.Height; ++Y)
        for (int X = 0; X < Picture.Width; ++X)
            std::memset(Bitmap.ScanLine(Y) + 3 * static_cast<size_t>(X), Picture.Row(Y)[X], 3);
    return Bitmap;
}

bool SupplyBitmapRows(void* Context, int First, int Count, const uint8_t** Rows)
{
    const auto* Bitmap = static_cast<const TBitmap*>(Context);
    for (int Row = 0; Row < Count; ++Row)
        Rows[Row] = Bitmap->ScanLine(First + Row);
    return true;
}

} // namespace

// A gray bitmap read in place gives what libjpeg gives from its scanlines.
TEST_F(ParallelEncoder, WritesLibjpegsBytesForGrayBitmaps)
{
    uint32_t Seed = 900;
    for (const auto& [Width, Height] :
        { std::pair { 1, 1 }, std::pair { 33, 17 }, std::pair { 250, 161 }, std::pair { 517, 300 } })
        for (const TContent Content : Contents) {
            const int Threads = ThreadCounts[Seed % std::size(ThreadCounts)];
            SCOPED_TRACE(Describe(Width, Height, Content, Threads, 0));
            const TBitmap Bitmap = GrayBitmapOf(MakePicture(Width, Height, Content, Seed++));
            TBytes Expected;
            CompressRows(Export, Width, Height, SupplyBitmapRows, const_cast<TBitmap*>(&Bitmap), Expected);
            TBytes Actual;
            EXPECT_TRUE(CompressGrayBitmapParallel(Export, Bitmap, Threads, AppendBytes, &Actual));
            EXPECT_TRUE(Actual == Expected) << Actual.size() << " bytes, libjpeg " << Expected.size();
        }
}

// One pixel with unequal bytes anywhere, in any channel, makes the gray path
// step aside.
TEST_F(ParallelEncoder, RefusesABitmapWithAPixelThatIsNotGray)
{
    const TBitmap Gray = GrayBitmapOf(MakePicture(100, 90, TContent::Mosaic, 11));
    for (const auto& [X, Y, Channel] : { std::tuple { 0, 0, 0 }, std::tuple { 57, 44, 1 }, std::tuple { 99, 89, 2 } })
        for (const int Threads : ThreadCounts) {
            SCOPED_TRACE(std::to_string(X) + ", " + std::to_string(Y) + " on " + std::to_string(Threads));
            TBitmap Coloured = Gray;
            uint8_t& Byte = Coloured.ScanLine(Y)[3 * X + Channel];
            Byte = static_cast<uint8_t>(Byte ^ 1);
            TBytes Output;
            EXPECT_FALSE(CompressGrayBitmapParallel(Export, Coloured, Threads, AppendBytes, &Output));
        }
}
