// The fast encoder against the scanline encoder, and both against cjpeg.

#include "LumaPictures.h"
#include "TestSupport.h"

#include "jpeg/JPEGImage.h"
#include "jpeg/LumaEncoder.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

// Shared by Encode and the fixture's check, so that the path is probed for the same quality the
// tests then encode with.
constexpr int Quality = 30;

// Collects the whole JPEG in memory through the two callbacks. The callback context is an untyped,
// non-const pointer, hence the const_cast.
TBytes Encode(const TLumaPicture& Picture, TLumaEncoder Encoder)
{
    TBytes Output;
    CompressLuma(TJpegSettings { Quality, false, false }, Picture.Width, Picture.Height, SupplyPicture,
        const_cast<TLumaPicture*>(&Picture), AppendBytes, &Output, Encoder);
    return Output;
}

void ExpectSameBytes(const TLumaPicture& Picture)
{
    const TBytes Reference = Encode(Picture, TLumaEncoder::Reference);
    const TBytes Fast = Encode(Picture, TLumaEncoder::Fast);
    // Two empty outputs would compare equal, so the reference must first hold more than the two
    // bytes of a JPEG start marker.
    ASSERT_GT(Reference.size(), 2u);
    EXPECT_TRUE(Fast == Reference) << "fast " << Fast.size() << " bytes, reference " << Reference.size();
}

std::string Describe(int Width, int Height, TContent Content)
{
    // Indexed by the enumerator's value, so the names must stay in the order of TContent.
    static const char* const Names[] = { "mosaic", "noise", "gray" };
    return std::to_string(Width) + " x " + std::to_string(Height) + " " + Names[static_cast<int>(Content)];
}

// Skips its tests when the own coder is not chosen for these settings, since the fast encoder
// would then not be what is compared. LibraryCheck fails in that case, so the skip does not go
// unnoticed.
class FastEncoder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const TJpegPathChoice Choice = ChooseJpegPath(TJpegSettings { Quality, false, false });
        if (Choice.Path != TJpegPath::OwnCoder)
            GTEST_SKIP() << "libjpeg's coder is used: " << Choice.Reason;
    }
};

} // namespace

// Every remainder of the width and the height modulo 16 (the MCU) and 10 (the
// cell), on pictures of one MCU and of several.
TEST_F(FastEncoder, GivesTheReferenceBytesForEveryEdgeRemainder)
{
    // Sixteen sides in a row cover every remainder modulo 16 and modulo 10. Sides 1 to 16 fit in
    // one MCU, 33 to 48 need three, so edges are also met after whole MCUs. With three contents
    // this makes 3 x 32 x 32 = 3072 pictures.
    std::vector<int> Sides;
    for (int Side = 1; Side <= 16; ++Side)
        Sides.push_back(Side);
    for (int Side = 33; Side <= 48; ++Side)
        Sides.push_back(Side);
    uint32_t Seed = 1;
    for (const TContent Content : { TContent::Mosaic, TContent::Noise, TContent::Gray })
        for (const int Width : Sides)
            for (const int Height : Sides) {
                SCOPED_TRACE(Describe(Width, Height, Content));
                ExpectSameBytes(MakePicture(Width, Height, Content, Seed++));
                // An ASSERT in ExpectSameBytes leaves only that helper. Stopping here keeps one
                // fault from being reported for thousands of pictures.
                if (HasFailure())
                    return;
            }
}

TEST_F(FastEncoder, GivesTheReferenceBytesForLargerPictures)
{
    uint32_t Seed = 100;
    for (const TPictureCase& Case : LargerPictures) {
        SCOPED_TRACE(Describe(Case.Width, Case.Height, Case.Content));
        ExpectSameBytes(MakePicture(Case.Width, Case.Height, Case.Content, Seed++));
    }
}

TEST_F(FastEncoder, GivesTheReferenceBytesForUniformPictures)
{
    // JPEG subtracts 128 from each sample before the transform, so 128 gives blocks of zeros,
    // while 0 and 255 give the two extremes of the DC value.
    for (const uint8_t Value : { uint8_t { 0 }, uint8_t { 128 }, uint8_t { 255 } }) {
        SCOPED_TRACE(int { Value });
        // MakePicture serves only for the size and row layout here; its pixels are all
        // overwritten. 45 = 2 x 16 + 13 and 38 = 2 x 16 + 6 leave partial MCUs on both edges.
        TLumaPicture Picture = MakePicture(45, 38, TContent::Gray, 7);
        std::fill(Picture.Pixels.begin(), Picture.Pixels.end(), Value);
        ExpectSameBytes(Picture);
    }
}

TEST(LumaEncoder, EmptyPicturesGiveNoBytes)
{
    for (const TLumaEncoder Encoder : { TLumaEncoder::Fast, TLumaEncoder::Reference })
        for (const auto& [Width, Height] : { std::pair { 0, 0 }, std::pair { 0, 5 }, std::pair { 5, 0 } }) {
            // The 64 bytes keep the pixel buffer non-empty, so the empty output must come from the
            // zero side alone.
            const TLumaPicture Picture { Width, Height, LumaRowBytes(Width), std::vector<uint8_t>(64, 0) };
            EXPECT_TRUE(Encode(Picture, Encoder).empty());
        }
}

TEST(LumaEncoder, AbandonedCompressionRaisesEJPEG)
{
    const TLumaPicture Picture = MakePicture(100, 100, TContent::Mosaic, 3);
    for (const TLumaEncoder Encoder : { TLumaEncoder::Fast, TLumaEncoder::Reference }) {
        TBytes Output;
        // Refuses the first request for rows, so compression is abandoned on the input side.
        auto Refuse = [](void*, int, int, const uint8_t**) { return false; };
        EXPECT_THROW(CompressLuma(TJpegSettings { Quality, false, false }, 100, 100, Refuse, nullptr, AppendBytes,
                         &Output, Encoder),
            EJPEG);
        // Here the rows arrive but the sink rejects the output, which must end in the same
        // exception as a refused input.
        auto Full = [](void*, const uint8_t*, size_t) { return false; };
        EXPECT_THROW(CompressLuma(TJpegSettings { Quality, false, false }, 100, 100, SupplyPicture,
                         const_cast<TLumaPicture*>(&Picture), Full, nullptr, Encoder),
            EJPEG);
    }
}

// cjpeg is an encoder of its own: it must write the same bytes from a PPM of
// the same picture.
TEST(LumaEncoder, BothEncodersWriteWhatCjpegWrites)
{
    uint32_t Seed = 500;
    for (const auto& [Width, Height] :
        { std::pair { 1, 1 }, std::pair { 37, 23 }, std::pair { 160, 161 }, std::pair { 331, 250 } }) {
        SCOPED_TRACE(std::to_string(Width) + " x " + std::to_string(Height));
        const TLumaPicture Picture = MakePicture(Width, Height, TContent::Mosaic, Seed++);
        const std::string Header = "P6\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n255\n";
        TBytes Ppm(Header.begin(), Header.end());
        // Each grey value is written as equal red, green and blue, whose luma is that value again.
        // A 37 x 23 picture thus adds 37 x 23 x 3 = 2553 bytes after the header.
        for (int Y = 0; Y < Height; ++Y)
            for (int X = 0; X < Width; ++X)
                Ppm.insert(Ppm.end(), 3, Picture.Row(Y)[X]);
        const TBytes Expected = Cjpeg(Ppm);
        // Without output from cjpeg there is nothing to compare with, so the test stops for this
        // and the remaining sizes.
        ASSERT_FALSE(Expected.empty());
        EXPECT_TRUE(Encode(Picture, TLumaEncoder::Reference) == Expected);
        EXPECT_TRUE(Encode(Picture, TLumaEncoder::Fast) == Expected);
    }
}

// The check of the loaded library: it must let the own coder run, or the
// tests above would pass on the scanline path alone; and it is made for each
// quality on its own.
TEST(LibraryCheck, ChoosesTheOwnCoderForPlainSettingsOnly)
{
    for (const int Value : { 30, 1, 75, 100 }) {
        const TJpegPathChoice Choice = ChooseJpegPath(TJpegSettings { Value, false, false });
        EXPECT_EQ(Choice.Path, TJpegPath::OwnCoder) << Value << ": " << Choice.Reason;
    }
    // Plain settings still go to libjpeg when the reference encoder is asked for, and either of
    // the two flags alone is enough to rule out the own coder.
    EXPECT_EQ(
        ChooseJpegPath(TJpegSettings { Quality, false, false }, TLumaEncoder::Reference).Path, TJpegPath::Libjpeg);
    EXPECT_EQ(ChooseJpegPath(TJpegSettings { Quality, true, false }).Path, TJpegPath::Libjpeg);
    EXPECT_EQ(ChooseJpegPath(TJpegSettings { Quality, false, true }).Path, TJpegPath::Libjpeg);
}

// Other qualities have tables of their own, probed apart.
TEST_F(FastEncoder, GivesTheReferenceBytesAtOtherQualities)
{
    const TLumaPicture Picture = MakePicture(333, 97, TContent::Mosaic, 77);
    const TLumaPicture Gray = MakePicture(45, 38, TContent::Gray, 78);
    // The fixture has checked only quality 30; that the own coder also runs at these three is
    // asserted by LibraryCheck. Encode fixes the quality, so CompressLuma is called directly.
    for (const int Value : { 1, 75, 100 })
        for (const TLumaPicture* Which : { &Picture, &Gray }) {
            SCOPED_TRACE(Value);
            const TJpegSettings Settings { Value, false, false };
            TBytes Reference, Own;
            CompressLuma(Settings, Which->Width, Which->Height, SupplyPicture, const_cast<TLumaPicture*>(Which),
                AppendBytes, &Reference, TLumaEncoder::Reference);
            CompressLuma(Settings, Which->Width, Which->Height, SupplyPicture, const_cast<TLumaPicture*>(Which),
                AppendBytes, &Own, TLumaEncoder::Fast);
            EXPECT_TRUE(Own == Reference);
        }
}

// The switch outlives a single test. TearDown also runs after a failed ASSERT, so later tests get
// the own coder back in any case.
class FastPathSwitchedOff : public ::testing::Test {
protected:
    void TearDown() override { SetOwnCoderSwitchedOff(false); }
};

// Where the library fails the check, the scanline path takes over: the same bytes from the luma encoder and from the
// JPEG graphic.
TEST_F(FastPathSwitchedOff, TheScanlinePathWritesTheSameBytes)
{
    const TLumaPicture Pictures[] = { MakePicture(1155, 1155, TContent::Mosaic, 41),
        MakePicture(37, 23, TContent::Noise, 42), MakePicture(211, 97, TContent::Gray, 43) };
    // Takes the same picture through the bitmap route: each luma value fills the three bytes of a
    // pixel, and the graphic is compressed at the same quality as Encode uses.
    const auto Graphic = [](const TLumaPicture& Picture) {
        TBitmap Bitmap;
        Bitmap.SetSize(Picture.Width, Picture.Height);
        for (int Y = 0; Y < Picture.Height; ++Y)
            for (int X = 0; X < Picture.Width; ++X)
                std::fill_n(Bitmap.ScanLine(Y) + 3 * X, 3, Picture.Row(Y)[X]);
        TJPEGImage Image;
        Image.Assign(Bitmap);
        Image.SetCompressionQuality(Quality);
        Image.Compress();
        return Image.Data();
    };
    // These results have to be taken before the switch is thrown, as they are what the scanline
    // path is compared with.
    std::vector<TBytes> Luma, Graphics;
    for (const TLumaPicture& Picture : Pictures) {
        Luma.push_back(Encode(Picture, TLumaEncoder::Fast));
        Graphics.push_back(Graphic(Picture));
    }
    SetOwnCoderSwitchedOff(true);
    // Proves that the switch took effect; otherwise the loop could compare the own coder with
    // itself.
    ASSERT_EQ(ChooseJpegPath(TJpegSettings { Quality, false, false }).Path, TJpegPath::Libjpeg);
    for (size_t Index = 0; Index < std::size(Pictures); ++Index) {
        SCOPED_TRACE(Index);
        EXPECT_TRUE(Encode(Pictures[Index], TLumaEncoder::Fast) == Luma[Index]);
        EXPECT_TRUE(Graphic(Pictures[Index]) == Graphics[Index]);
        // Links the two routes: with the checks above, luma encoder and graphic agree with the
        // switch on and off, four equal outputs per picture.
        EXPECT_TRUE(Graphics[Index] == Luma[Index]);
    }
}
