// The PNG export, read back by libpng's own decoder and compared pixel for
// pixel with the plain model of the conversion.

#include "PngDecode.h"
#include "TestSupport.h"

#include "convert/Conversion.h"
#include "export/PngExport.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace TestSupport;

namespace {

TBytes ConvertToPng(const TTempFolder& Folder, const TBytes& Input, TPictureFormat Format, TPictureSize& Size)
{
    WriteBytes(Folder.File("input.bin"), Input);
    TFileStream Stream(Folder.File("input.bin"));
    Size = ConvertAndCommit(Stream, Folder.File("out.png"), Format);
    return ReadBytes(Folder.File("out.png"));
}

// A 10 x 10 picture (300 bytes) whose first Count pixels are black.
TBytes BlackPixels(int Count)
{
    TBytes Bytes(300, 255);
    std::fill(Bytes.begin(), Bytes.begin() + 3 * Count, 0);
    return Bytes;
}

struct TCase {
    std::string Name;
    TBytes Input;
};

std::vector<TCase> Cases()
{
    std::vector<TCase> Table = {
        { "1 byte", { 0 } },
        { "2 bytes", { 0, 0 } },
        { "3 bytes", { 0, 0, 0 } },
        { "one full cell, 50 black", BlackPixels(50) },
        { "one full cell, 51 black", BlackPixels(51) },
        { "10 x 11, a last band of one row", TBytes(330, 0) },
        { "7 x 7, always white", TBytes(147, 0) },
        { "15 x 15, edge cells of 50 positions", TBytes(675, 0) },
        { "16 x 16, edge cells of 60 positions", TBytes(768, 0) },
        { "21 x 21, edge cells one pixel wide", TBytes(1323, 0) },
        { "100 x 100 of 255", TBytes(30000, 255) },
        // The rows are compressed in parts of 16 bands.
        { "160 x 160, one whole part", RandomBytes(76'800, 16) },
        { "160 x 161, a last part of one row", RandomBytes(77'280, 17) },
        { "320 x 320, two whole parts", RandomBytes(307'200, 32) },
        { "4,000,000 bytes", RandomBytes(4'000'000, 41) },
        { "7,340,032 bytes", RandomBytes(7'340'032, 73) },
    };
    // Widths 1 to 90 with a last row partly filled: every remainder of the
    // width modulo 8 bits and modulo four cells.
    for (int Width = 1; Width <= 90; ++Width)
        Table.push_back({ "width " + std::to_string(Width),
            RandomBytes(static_cast<size_t>(3 * Width * Width + Width % 3), static_cast<uint32_t>(Width)) });
    return Table;
}

} // namespace

TEST(Png, EveryPixelIsTheModelsAndEveryCellOnePixel)
{
    TTempFolder Folder;
    for (const TCase& Case : Cases()) {
        SCOPED_TRACE(Case.Name);
        const TModelPicture Mosaic = ModelMosaic(Case.Input);
        TPictureSize Size;
        const TDecoded Pixels = DecodePng(ConvertToPng(Folder, Case.Input, TPictureFormat::Png, Size));
        EXPECT_EQ(Size, (TPictureSize { Mosaic.Width, Mosaic.Height }));
        ExpectPicture(Pixels, Mosaic);
        const TModelPicture Cells = ModelCells(Mosaic);
        const TDecoded CellPixels = DecodePng(ConvertToPng(Folder, Case.Input, TPictureFormat::PngCells, Size));
        EXPECT_EQ(Size, (TPictureSize { Cells.Width, Cells.Height }));
        ExpectPicture(CellPixels, Cells);
    }
}

// The mosaics the table relies on are what it says they are.
TEST(Png, TheTablesCellCasesComeOutAsIntended)
{
    EXPECT_FALSE(ModelMosaic(BlackPixels(50)).IsBlack(0, 0));
    EXPECT_TRUE(ModelMosaic(BlackPixels(51)).IsBlack(9, 9));
    const TModelPicture Sixteen = ModelMosaic(TBytes(768, 0));
    EXPECT_TRUE(Sixteen.IsBlack(15, 0));
    EXPECT_FALSE(Sixteen.IsBlack(15, 15));
}

TEST(Png, EmptyInputGivesAnEmptyFile)
{
    for (const TPictureFormat Format : { TPictureFormat::Png, TPictureFormat::PngCells }) {
        TTempFolder Folder;
        WriteBytes(Folder.File("empty.bin"), {});
        WriteBytes(Folder.File("out.png"), { 1, 2, 3 });
        TFileStream Stream(Folder.File("empty.bin"));
        EXPECT_EQ(ConvertAndCommit(Stream, Folder.File("out.png"), Format), (TPictureSize { 0, 0 }));
        EXPECT_TRUE(ReadBytes(Folder.File("out.png")).empty());
    }
}

// The same input gives the same bytes, whatever the name and the threads
// that read and compress its parts: nothing of the time or the file goes
// into the PNG.
TEST(Png, TheSameInputGivesTheSameBytes)
{
    TTempFolder Folder;
    const TBytes Input = RandomBytes(1'000'003, 7);
    WriteBytes(Folder.File("a.bin"), Input);
    WriteBytes(Folder.File("b.bin"), Input);
    for (const TPictureFormat Format : { TPictureFormat::Png, TPictureFormat::PngCells }) {
        {
            TFileStream First(Folder.File("a.bin"));
            ConvertAndCommit(First, Folder.File("a.png"), Format);
        }
        const TBytes Bytes = ReadBytes(Folder.File("a.png"));
        // Other threads, or none, take the parts in another order; more
        // threads than parts leave some idle.
        for (const int Threads : { 0, 1, 2, 3, 15 }) {
            TFileStream Second(Folder.File("b.bin"));
            TStreamExportOptions Options;
            Options.ReadingThreads = Threads;
            ConvertAndCommit(Second, Folder.File("b.png"), Format, Options);
            EXPECT_EQ(Bytes, ReadBytes(Folder.File("b.png"))) << Threads << " reading threads";
        }
        const TDecoded Decoded = DecodePng(Bytes);
        ASSERT_GE(Decoded.Chunks.size(), 3u);
        EXPECT_EQ(Decoded.Chunks.front(), "IHDR");
        EXPECT_EQ(Decoded.Chunks.back(), "IEND");
        for (size_t Chunk = 1; Chunk + 1 < Decoded.Chunks.size(); ++Chunk)
            EXPECT_EQ(Decoded.Chunks[Chunk], "IDAT") << "only the picture belongs in the file";
    }
}

// The bytes, once released, never change: files already written must still
// compare equal with new ones of the same input.
TEST(Png, TheBytesAreTheReleasedOnes)
{
    struct TFixed {
        TPictureFormat Format;
        size_t Size;
        uint32_t Crc;
    };
    TTempFolder Folder;
    const TBytes Input = RandomBytes(1'000'003, 7);
    for (const TFixed& Fixed :
        { TFixed { TPictureFormat::Png, 3052, 3011265933u }, TFixed { TPictureFormat::PngCells, 620, 971313763u } }) {
        TPictureSize Size;
        const TBytes Bytes = ConvertToPng(Folder, Input, Fixed.Format, Size);
        EXPECT_EQ(Bytes.size(), Fixed.Size);
        EXPECT_EQ(crc32(0, Bytes.data(), static_cast<uInt>(Bytes.size())), Fixed.Crc);
    }
}

TEST(Png, RefusesAFileJustPastTheLimitBeforeCreatingTheTarget)
{
    TTempFolder Folder;
    const std::string Input = Folder.File("huge.bin");
    WriteBytes(Input, {});
    ASSERT_EQ(::truncate(Input.c_str(), MaxInputSize + 1), 0);
    TFileStream Stream(Input);
    EXPECT_THROW(ConvertAndCommit(Stream, Folder.File("huge.png"), TPictureFormat::Png), EFOpenError);
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "huge.bin" }));
}

TEST(Png, AMissingFolderIsACreateErrorAndLeavesNothing)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("input.bin"), RandomBytes(5000, 9));
    TFileStream Stream(Folder.File("input.bin"));
    EXPECT_THROW(ConvertAndCommit(Stream, Folder.File("missing/out.png"), TPictureFormat::Png), EFCreateError);
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "input.bin" }));
}

// A write that fails half way (past the file size limit) is reported as the
// write error it is and leaves the old target whole, with no temporary beside it.
TEST(Png, AFailedWriteKeepsTheOldTarget)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("input.bin"), RandomBytes(3'000'000, 4));
    WriteBytes(Folder.File("out.png"), { 'o', 'l', 'd' });
    const auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit Old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &Old), 0);
    rlimit Small = Old;
    Small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &Small), 0);
    std::string Message;
    try {
        TFileStream Stream(Folder.File("input.bin"));
        ConvertAndCommit(Stream, Folder.File("out.png"), TPictureFormat::Png);
    } catch (const EWriteError& Error) {
        Message = Error.Message();
    }
    ::setrlimit(RLIMIT_FSIZE, &Old);
    std::signal(SIGXFSZ, OldHandler);
    EXPECT_EQ(Message, FileErrorMessage(WriteErrorFormat, FullPath(Folder.File("out.png")), SystemReason(EFBIG)));
    EXPECT_TRUE(ReadBytes(Folder.File("out.png")) == (TBytes { 'o', 'l', 'd' }));
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "input.bin", "out.png" }));
}
