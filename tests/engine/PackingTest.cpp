#include "TestSupport.h"

#include "convert/Conversion.h"
#include "platform/FileStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace TestSupport;

namespace {

struct TWorkedSize {
    int64_t FileSize;
    int64_t PixelCount;
    int Width;
    int Height;
    int64_t Unfilled;
};

const TWorkedSize WorkedSizes[] = {
    { 0, 0, 0, 0, 0 },
    { 1, 1, 1, 1, 0 },
    { 2, 1, 1, 1, 0 },
    { 3, 1, 1, 1, 0 },
    { 4, 2, 1, 2, 0 },
    { 5, 2, 1, 2, 0 },
    { 6, 2, 1, 2, 0 },
    { 7, 3, 2, 2, 1 },
    { 13, 5, 2, 3, 1 },
    { 28, 10, 3, 4, 2 },
    { 300, 100, 10, 10, 0 },
    { 3'000'000, 1'000'000, 1000, 1000, 0 },
    { 4'000'000, 1'333'334, 1155, 1155, 691 },
    { 7'340'032, 2'446'678, 1564, 1565, 982 },
};

TBitmap BuildFrom(const std::string& FileName)
{
    TFileStream Stream(FileName);
    return BuildBitmapFromFile(Stream);
}

} // namespace

TEST(Packing, WorkedSizes)
{
    for (const TWorkedSize& Case : WorkedSizes) {
        SCOPED_TRACE(Case.FileSize);
        EXPECT_EQ(PixelCountFor(Case.FileSize), Case.PixelCount);
        const TPictureSize Size = PictureSizeFor(Case.FileSize);
        EXPECT_EQ(Size, (TPictureSize { Case.Width, Case.Height }));
        EXPECT_EQ(int64_t { Size.Width } * Size.Height - Case.PixelCount, Case.Unfilled);
    }
}

TEST(Packing, SmallFilesGetTheirWorkedSize)
{
    TTempFolder Folder;
    for (const TWorkedSize& Case : WorkedSizes) {
        if (Case.FileSize > 300)
            continue;
        SCOPED_TRACE(Case.FileSize);
        const std::string Name = Folder.File("input");
        WriteBytes(Name, TBytes(static_cast<size_t>(Case.FileSize), 0x42));
        const TBitmap Bitmap = BuildFrom(Name);
        EXPECT_EQ(Bitmap.Width(), Case.Width);
        EXPECT_EQ(Bitmap.Height(), Case.Height);
    }
}

// Every pixel count from squares to the signed 32-bit limit: the side is the
// nearest whole number to the root, every byte finds a place and less than
// one row stays unfilled.
TEST(Packing, SizesAgreeWithIntegerModel)
{
    std::vector<int64_t> Counts;
    for (int64_t Side = 1; Side <= 46341; Side += (Side < 2000 ? 1 : 997)) {
        for (const int64_t Offset : { -1, 0, 1 })
            Counts.push_back(Side * Side + Offset);
        for (const int64_t Offset : { 0, 1 })
            Counts.push_back(Side * Side + Side + Offset);
    }
    Counts.push_back(MaxPixelCount);
    for (const int64_t Count : Counts) {
        if (Count < 1 || Count > MaxPixelCount)
            continue;
        for (const int64_t FileSize : { Count * 3 - 2, Count * 3 }) {
            const TPictureSize Size = PictureSizeFor(FileSize);
            ASSERT_EQ(Size, ModelSizeFor(FileSize)) << FileSize;
            const int64_t Area = int64_t { Size.Width } * Size.Height;
            ASSERT_GE(Area, Count) << FileSize;
            ASSERT_LT(Area - Count, Size.Width) << FileSize;
        }
    }
    EXPECT_EQ(PictureSizeFor(MaxInputSize), (TPictureSize { 46341, 46341 }));
}

// Byte k goes to pixel k / 3; a pixel's missing bytes count as 255. The
// binarized picture straight from packing is compared with the plain model.
TEST(Packing, BytesLandInFileOrder)
{
    TTempFolder Folder;
    std::vector<size_t> Sizes;
    for (size_t Size = 1; Size <= 64; ++Size)
        Sizes.push_back(Size);
    // Inputs that cross the engine's read pieces and end mid-pixel and mid-row;
    // the largest are read by several threads, a range of rows each.
    for (const size_t Size : { size_t { 3 * 57 * 57 }, size_t { 262'143 }, size_t { 262'145 }, size_t { 600'001 },
             size_t { 1'048'577 }, size_t { 3'000'001 }, size_t { 4'000'000 } })
        Sizes.push_back(Size);
    for (const size_t Size : Sizes) {
        SCOPED_TRACE(Size);
        const TBytes File = RandomBytes(Size, static_cast<uint32_t>(Size));
        const std::string Name = Folder.File("input");
        WriteBytes(Name, File);
        const TModelPicture Expected = ModelBinarized(File);
        const TModelPicture Actual = PictureOf(BuildFrom(Name));
        ASSERT_EQ(Actual.Width, Expected.Width);
        ASSERT_EQ(Actual.Height, Expected.Height);
        ASSERT_EQ(Actual.Black, Expected.Black);
    }
}

// The missing bytes of the last pixel are white: 4 zero bytes leave the
// second pixel at 0 + 255 + 255 (white), 5 at 0 + 0 + 255 (black).
TEST(Packing, MissingBytesAre255)
{
    struct TCase {
        size_t Size;
        bool LastBlack;
    };
    TTempFolder Folder;
    for (const TCase& Case : { TCase { 4, false }, TCase { 5, true }, TCase { 6, true } }) {
        const std::string Name = Folder.File("input");
        WriteBytes(Name, TBytes(Case.Size, 0));
        const TBitmap Bitmap = BuildFrom(Name);
        ASSERT_EQ(Bitmap.Height(), 2);
        EXPECT_EQ(Bitmap.GetPixel(0, 0), clBlack);
        EXPECT_EQ(Bitmap.GetPixel(0, 1), Case.LastBlack ? clBlack : clWhite) << Case.Size;
    }
    // One pixel: 1 zero byte leaves 0 + 255 + 255 (white), 2 leave 0 + 0 + 255 (black).
    for (const TCase& Case : { TCase { 1, false }, TCase { 2, true }, TCase { 3, true } }) {
        WriteBytes(Folder.File("input"), TBytes(Case.Size, 0));
        const TBitmap Bitmap = BuildFrom(Folder.File("input"));
        ASSERT_EQ(Bitmap.Width(), 1);
        ASSERT_EQ(Bitmap.Height(), 1);
        EXPECT_EQ(Bitmap.GetPixel(0, 0), Case.LastBlack ? clBlack : clWhite) << Case.Size;
    }
    // 13 bytes: the bottom-right pixel of the 2 x 3 picture gets no byte at all.
    WriteBytes(Folder.File("input"), TBytes(13, 0));
    const TBitmap Bitmap = BuildFrom(Folder.File("input"));
    EXPECT_EQ(Bitmap.GetPixel(0, 2), clWhite);
    EXPECT_EQ(Bitmap.GetPixel(1, 2), clWhite);
    EXPECT_EQ(Bitmap.GetPixel(1, 1), clBlack);
}

TEST(Packing, EmptyFileGivesEmptyBitmap)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("empty"), {});
    TBitmap Bitmap = BuildFrom(Folder.File("empty"));
    EXPECT_TRUE(Bitmap.Empty());
    EXPECT_EQ(Bitmap.Width(), 0);
    EXPECT_EQ(Bitmap.Height(), 0);
    QuantizeCells(Bitmap);
    EXPECT_TRUE(Bitmap.Empty());
}

// A file that grows while it is converted is read up to the size it had
// when it was opened; a read past the end leaves the buffer untouched.
TEST(Packing, StreamReadsTheSizeItOpened)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("growing");
    const TBytes First = RandomBytes(300, 1);
    WriteBytes(Name, First);
    TFileStream Stream(Name);
    EXPECT_EQ(Stream.Size(), 300);
    {
        std::ofstream Append(Name, std::ios::binary | std::ios::app);
        Append << std::string(3000, '\0');
    }
    TBytes Buffer(400, 0xAB);
    EXPECT_EQ(Stream.ReadAt(0, Buffer.data(), 250), 250u);
    EXPECT_EQ(Stream.ReadAt(250, Buffer.data() + 250, 150), 50u);
    EXPECT_TRUE(std::equal(First.begin(), First.end(), Buffer.begin()));
    EXPECT_TRUE(std::all_of(Buffer.begin() + 300, Buffer.end(), [](uint8_t Byte) { return Byte == 0xAB; }));
    EXPECT_EQ(Stream.ReadAt(300, Buffer.data(), 10), 0u);

    // The conversion of a growing file gives the picture of what was there.
    const std::string Other = Folder.File("other");
    WriteBytes(Other, First);
    TFileStream Converted(Other);
    {
        std::ofstream Append(Other, std::ios::binary | std::ios::app);
        Append << std::string(3000, '\0');
    }
    EXPECT_EQ(PictureOf(BuildBitmapFromFile(Converted)).Black, ModelBinarized(First).Black);
}
