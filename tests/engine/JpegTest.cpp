/*
 * Tests the JPEG export in two ways: by decoding the saved file with libjpeg, and by comparing its
 * bytes with those from Cjpeg. Most inputs are written to a temporary folder, turned into a mosaic
 * by MosaicOf and saved by SaveBitmapAsJpeg. Decode then gives header fields and pixels, while
 * SegmentsOf walks the raw markers that the decoder does not report. Other tests cover empty
 * bitmaps, a picture the encoder refuses, and colour or gray pictures that are not mosaics.
 */
#include "TestSupport.h"

#include "convert/Conversion.h"
#include "export/JpegExport.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

using namespace TestSupport;

namespace {

// ITU T.81 Annex K, tables K.1 and K.2, in natural (row by row) order.
// clang-format off
constexpr int LuminanceTable[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,
    12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,
    14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,
    24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101,
    72, 92, 95, 98, 112, 100, 103, 99,
};
constexpr int ChrominanceTable[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,
    18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99,
    47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
};
// clang-format on

// Quality 30 scales by 5000 / 30 = 166 percent.
int Scaled(int Entry) { return std::clamp((Entry * 166 + 50) / 100, 1, 255); }

// Marker is the byte after 0xFF, and Body is the payload without the two length bytes.
struct TSegment {
    int Marker;
    TBytes Body;
};

// The marker segments from the start of image up to and including the start
// of scan.
std::vector<TSegment> SegmentsOf(const TBytes& Data)
{
    std::vector<TSegment> Segments;
    // Data that does not begin with the start-of-image marker FF D8 gives an empty list.
    if (Data.size() < 4 || Data[0] != 0xFF || Data[1] != 0xD8)
        return Segments;
    size_t At = 2;
    while (At + 4 <= Data.size() && Data[At] == 0xFF) {
        const int Marker = Data[At + 1];
        // The length is big-endian and counts its own two bytes but not the marker. A length of 16
        // means a body of 14 bytes, from At + 4 to At + 18, and the next marker at At + 18.
        const size_t Length = size_t { Data[At + 2] } << 8 | Data[At + 3];
        // A length below 2 would put the end of the body before its start, and one past the data
        // would read beyond it. The walk stops there and keeps the segments found so far.
        if (Length < 2 || At + 2 + Length > Data.size())
            break;
        Segments.push_back({ Marker, TBytes(Data.begin() + At + 4, Data.begin() + At + 2 + Length) });
        At += 2 + Length;
        // After the start of scan comes entropy-coded data without a length, so the walk cannot go
        // on by segments.
        if (Marker == 0xDA)
            break;
    }
    return Segments;
}

// What DecodeInto read from the header, and the pixels as RGB rows without padding. Several
// defaults are the opposite of what the header test expects, such as Progressive = true and
// RestartInterval = -1, so a field that was never filled in cannot pass.
struct TDecoded {
    bool Ok = false;
    bool SawJfif = false;
    int JfifMajor = 0, JfifMinor = 0, DensityUnit = -1, XDensity = 0, YDensity = 0;
    bool Progressive = true, Arithmetic = true;
    int Precision = 0, Components = 0, Width = 0, Height = 0;
    J_COLOR_SPACE ColorSpace = JCS_UNKNOWN;
    int Sampling[3][2] = {};
    int Tables[2][64] = {};
    int RestartInterval = -1;
    TBytes Pixels;
};

// Base has to stay the first member: libjpeg only knows the jpeg_error_mgr, and JumpBack casts
// that pointer back to the whole struct to find Jump.
struct TTestErrors {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
};

// libjpeg requires that error_exit does not return, and its default handler ends the process. The
// jump makes setjmp in DecodeInto return 1 instead.
[[noreturn]] void JumpBack(j_common_ptr Info) { std::longjmp(reinterpret_cast<TTestErrors*>(Info->err)->Jump, 1); }

// Owns nothing with a destructor: libjpeg's errors jump back here.
void DecodeInto(const TBytes* Data, TDecoded* Result, jpeg_decompress_struct* Info, TTestErrors* Errors)
{
    // The error manager has to be in place before jpeg_create_decompress, which can already report
    // an error itself.
    Info->err = jpeg_std_error(&Errors->Base);
    Errors->Base.error_exit = JumpBack;
    // Returns 0 when called directly and 1 after JumpBack. Info starts out zeroed in Decode, so it
    // can be destroyed here however far the decoding got.
    if (setjmp(Errors->Jump)) {
        jpeg_destroy_decompress(Info);
        Result->Ok = false;
        return;
    }
    jpeg_create_decompress(Info);
    jpeg_mem_src(Info, Data->data(), static_cast<unsigned long>(Data->size()));
    jpeg_read_header(Info, TRUE);
    // These fields are valid once jpeg_read_header has returned. They are copied now because
    // destroying Info at the end releases the component list and the tables.
    Result->SawJfif = Info->saw_JFIF_marker;
    Result->JfifMajor = Info->JFIF_major_version;
    Result->JfifMinor = Info->JFIF_minor_version;
    Result->DensityUnit = Info->density_unit;
    Result->XDensity = Info->X_density;
    Result->YDensity = Info->Y_density;
    Result->Progressive = Info->progressive_mode;
    Result->Arithmetic = Info->arith_code;
    Result->Precision = Info->data_precision;
    Result->Components = Info->num_components;
    Result->ColorSpace = Info->jpeg_color_space;
    Result->RestartInterval = static_cast<int>(Info->restart_interval);
    // A gray file has one component; the entries it does not fill stay 0.
    for (int Index = 0; Index < 3 && Index < Info->num_components; ++Index) {
        Result->Sampling[Index][0] = Info->comp_info[Index].h_samp_factor;
        Result->Sampling[Index][1] = Info->comp_info[Index].v_samp_factor;
    }
    for (int Table = 0; Table < 2; ++Table)
        if (Info->quant_tbl_ptrs[Table])
            for (int Index = 0; Index < 64; ++Index)
                Result->Tables[Table][Index] = Info->quant_tbl_ptrs[Table]->quantval[Index];
    // Has to come after jpeg_read_header, which sets a default, and before jpeg_start_decompress,
    // which uses it. RGB output gives the three bytes per pixel that the size of Pixels relies on.
    Info->out_color_space = JCS_RGB;
    jpeg_start_decompress(Info);
    Result->Width = static_cast<int>(Info->output_width);
    Result->Height = static_cast<int>(Info->output_height);
    Result->Pixels.resize(static_cast<size_t>(Result->Width) * Result->Height * 3);
    // jpeg_read_scanlines advances output_scanline, which also picks the target row: at width 100,
    // row 2 starts at byte 600.
    while (Info->output_scanline < Info->output_height) {
        JSAMPROW Row = Result->Pixels.data() + static_cast<size_t>(Info->output_scanline) * Result->Width * 3;
        jpeg_read_scanlines(Info, &Row, 1);
    }
    jpeg_finish_decompress(Info);
    jpeg_destroy_decompress(Info);
    // Set last, so it is true only if no step raised a fatal error. Warnings from libjpeg do not
    // pass through error_exit and leave it true.
    Result->Ok = true;
}

TDecoded Decode(const TBytes& Data)
{
    // These objects live here and not in DecodeInto, so a longjmp skips no destructor, and what
    // was written to them before the jump stays defined.
    TDecoded Result;
    jpeg_decompress_struct Info {};
    TTestErrors Errors {};
    DecodeInto(&Data, &Result, &Info, &Errors);
    return Result;
}

} // namespace

TEST(Jpeg, HeaderHoldsTheFixedSettings)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("input"), RandomBytes(4321, 1));
    const TBitmap Mosaic = MosaicOf(Folder.File("input"));
    SaveBitmapAsJpeg(Mosaic, Folder.File("out.jpg"));
    const TBytes Data = ReadBytes(Folder.File("out.jpg"));

    const TDecoded Decoded = Decode(Data);
    ASSERT_TRUE(Decoded.Ok);
    EXPECT_TRUE(Decoded.SawJfif);
    EXPECT_EQ(Decoded.JfifMajor, 1);
    EXPECT_EQ(Decoded.JfifMinor, 1);
    EXPECT_EQ(Decoded.DensityUnit, 0);
    EXPECT_EQ(Decoded.XDensity, 1);
    EXPECT_EQ(Decoded.YDensity, 1);
    EXPECT_FALSE(Decoded.Progressive);
    EXPECT_FALSE(Decoded.Arithmetic);
    EXPECT_EQ(Decoded.RestartInterval, 0);
    EXPECT_EQ(Decoded.Precision, 8);
    EXPECT_EQ(Decoded.ColorSpace, JCS_YCbCr);
    ASSERT_EQ(Decoded.Components, 3);
    // Luma is sampled 2 x 2 against 1 x 1 for chroma, so one chroma sample covers a block of 2 x 2
    // pixels.
    EXPECT_EQ(Decoded.Sampling[0][0], 2);
    EXPECT_EQ(Decoded.Sampling[0][1], 2);
    for (int Chroma = 1; Chroma < 3; ++Chroma) {
        EXPECT_EQ(Decoded.Sampling[Chroma][0], 1);
        EXPECT_EQ(Decoded.Sampling[Chroma][1], 1);
    }
    EXPECT_EQ(Decoded.Width, Mosaic.Width());
    EXPECT_EQ(Decoded.Height, Mosaic.Height());
    for (int Index = 0; Index < 64; ++Index) {
        // The first entry, 16, becomes (16 * 166 + 50) / 100 = 27, and 99 becomes 164.
        EXPECT_EQ(Decoded.Tables[0][Index], Scaled(LuminanceTable[Index])) << "luminance " << Index;
        EXPECT_EQ(Decoded.Tables[1][Index], Scaled(ChrominanceTable[Index])) << "chrominance " << Index;
    }

    // Baseline sequential: the frame is SOF0, and no other frame kind appears.
    const std::vector<TSegment> Segments = SegmentsOf(Data);
    ASSERT_FALSE(Segments.empty());
    EXPECT_EQ(Segments.front().Marker, 0xE0);
    // SegmentsOf stops early at a broken length, so ending on the start of scan also shows that
    // the whole header could be walked.
    EXPECT_EQ(Segments.back().Marker, 0xDA);
    int Frames = 0;
    for (const TSegment& Segment : Segments) {
        // C4, C8 and CC lie in the range of the frame markers but are not frames: C4 defines
        // Huffman tables, C8 is reserved and CC sets arithmetic conditioning.
        if (Segment.Marker >= 0xC0 && Segment.Marker <= 0xCF && Segment.Marker != 0xC4 && Segment.Marker != 0xC8
            && Segment.Marker != 0xCC) {
            ++Frames;
            EXPECT_EQ(Segment.Marker, 0xC0);
        }
        if (Segment.Marker == 0xDB) {
            // The high four bits of the first byte give the precision of the table: 0 for 8-bit
            // entries, 1 for 16-bit.
            EXPECT_EQ(Segment.Body[0] >> 4, 0) << "8-bit table entries";
        }
    }
    EXPECT_EQ(Frames, 1);
    const TBytes Jfif = Segments.front().Body;
    // The fixed part of a JFIF body is 14 bytes: 5 for the identifier, 2 for the version, 1 for
    // the unit, 4 for the densities and 2 for the thumbnail size.
    ASSERT_GE(Jfif.size(), 14u);
    // The explicit length 5 keeps the zero byte that ends the identifier; without it the string
    // would stop after four characters.
    EXPECT_EQ(std::string(Jfif.begin(), Jfif.begin() + 5), std::string("JFIF\0", 5));
    EXPECT_EQ(Data[Data.size() - 2], 0xFF);
    EXPECT_EQ(Data[Data.size() - 1], 0xD9);
}

// The bytes written equal cjpeg's encoding of the mosaic the plain model
// expects, for pictures of many shapes.
TEST(Jpeg, BytesEqualAnIndependentEncoding)
{
    TTempFolder Folder;
    std::vector<std::pair<size_t, TBytes>> Inputs;
    // Some sizes fill a square of three-byte pixels exactly, as 675 = 15 x 15 x 3, and others go
    // just past one, as 28 = 3 x 3 x 3 + 1. The seed follows from the size, so each run sees the
    // same bytes.
    for (const size_t Size :
        { size_t { 1 }, size_t { 3 }, size_t { 5 }, size_t { 7 }, size_t { 13 }, size_t { 28 }, size_t { 300 },
            size_t { 675 }, size_t { 4321 }, size_t { 30000 }, size_t { 123457 }, size_t { 1'000'003 } })
        Inputs.emplace_back(Size, RandomBytes(Size, static_cast<uint32_t>(Size) * 7));
    Inputs.emplace_back(30000, TBytes(30000, 0));
    for (const auto& [Size, File] : Inputs) {
        SCOPED_TRACE(Size);
        WriteBytes(Folder.File("input"), File);
        const TBitmap Mosaic = MosaicOf(Folder.File("input"));
        SaveBitmapAsJpeg(Mosaic, Folder.File("actual.jpg"));
        const TBytes Actual = ReadBytes(Folder.File("actual.jpg"));
        // The reference starts from the file's bytes and not from Mosaic, so a mistake in the
        // conversion shows up here as well as one in the encoder.
        const TBytes Expected = Cjpeg(PpmOf(ModelMosaic(File)));
        ASSERT_FALSE(Expected.empty());
        ASSERT_EQ(Actual.size(), Expected.size());
        // Compared as a plain truth value, so a failure does not print the contents of two long
        // vectors.
        ASSERT_TRUE(Actual == Expected);
    }
}

TEST(Jpeg, UniformPicturesDecodeUniform)
{
    TTempFolder Folder;
    for (const uint8_t Byte : { uint8_t { 0 }, uint8_t { 255 } }) {
        WriteBytes(Folder.File("input"), TBytes(30000, Byte));
        SaveBitmapAsJpeg(MosaicOf(Folder.File("input")), Folder.File("out.jpg"));
        const TDecoded Decoded = Decode(ReadBytes(Folder.File("out.jpg")));
        ASSERT_TRUE(Decoded.Ok);
        // 30000 bytes are 100 x 100 pixels of three bytes.
        ASSERT_EQ(Decoded.Width, 100);
        // JPEG is lossy, so a channel may be off by up to 3.
        for (const uint8_t Value : Decoded.Pixels)
            ASSERT_NEAR(Value, Byte, 3);
    }
}

TEST(Jpeg, OnePixelIsAValidJpeg)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("input"), { 0, 0, 0 });
    const TBitmap Mosaic = MosaicOf(Folder.File("input"));
    ASSERT_EQ(Mosaic.Width(), 1);
    ASSERT_EQ(Mosaic.Height(), 1);
    SaveBitmapAsJpeg(Mosaic, Folder.File("one.jpg"));
    const TDecoded Decoded = Decode(ReadBytes(Folder.File("one.jpg")));
    ASSERT_TRUE(Decoded.Ok);
    EXPECT_EQ(Decoded.Width, 1);
    EXPECT_EQ(Decoded.Height, 1);
    // The single pixel is expected to be white, although 30000 zero bytes decode to black in the
    // test above.
    for (const uint8_t Value : Decoded.Pixels)
        EXPECT_NEAR(Value, 255, 3);
}

TEST(Jpeg, EmptyBitmapGivesZeroBytes)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("empty.jpg");
    SaveBitmapAsJpeg(TBitmap(), Name);
    ASSERT_TRUE(std::filesystem::is_regular_file(Name));
    EXPECT_EQ(std::filesystem::file_size(Name), 0u);

    // Over an existing file: its old length does not survive.
    WriteBytes(Name, TBytes(5000, 1));
    SaveBitmapAsJpeg(TBitmap(), Name);
    EXPECT_EQ(std::filesystem::file_size(Name), 0u);
    // The name list also shows that saving leaves no temporary file beside the target.
    EXPECT_EQ(Folder.Names(), std::vector<std::string> { "empty.jpg" });
}

TEST(Jpeg, SavingLeavesTheBitmapAsItWas)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("input"), RandomBytes(30000, 3));
    const TBitmap Mosaic = MosaicOf(Folder.File("input"));
    const TModelPicture Before = PictureOf(Mosaic);
    SaveBitmapAsJpeg(Mosaic, Folder.File("a.jpg"));
    SaveBitmapAsJpeg(Mosaic, Folder.File("b.jpg"));
    EXPECT_EQ(PictureOf(Mosaic).Black, Before.Black);
    // Equal bytes from two saves mean the output holds nothing that changes from one save to the
    // next.
    EXPECT_EQ(ReadBytes(Folder.File("a.jpg")), ReadBytes(Folder.File("b.jpg")));
}

// JPEG allows at most 65535 pixels a side; the library's refusal comes back
// as EJPEG with its message code, and the existing file stays whole.
TEST(Jpeg, EncoderErrorWritesNothing)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("wide.jpg");
    const TBytes Old(321, 4);
    WriteBytes(Name, Old);
    TBitmap Wide;
    // One row is enough to pass the limit on the width, and it keeps the bitmap at about 210000
    // bytes.
    Wide.SetSize(70000, 1);
    try {
        SaveBitmapAsJpeg(Wide, Name);
        ADD_FAILURE() << "a picture 70000 pixels wide was saved";
    } catch (const EJPEG& Error) {
        // The number is taken from jerror.h, so the expected text follows the library the test is
        // built with.
        EXPECT_EQ(Error.Message(), "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG));
    }
    EXPECT_EQ(ReadBytes(Name), Old);
    EXPECT_EQ(Folder.Names(), std::vector<std::string> { "wide.jpg" });
}

// Pictures that are not mosaics: colour, which the graphic encodes from its
// blue-green-red rows, and gray with every tone, which takes the luma
// encoder; both as cjpeg encodes the same picture.
TEST(Jpeg, ColourAndGrayPicturesEqualAnIndependentEncoding)
{
    enum class TContent { Colour, Gray };
    for (const TContent Content : { TContent::Colour, TContent::Gray }) {
        // With 2 x 2 luma sampling the encoder works in units of 16 x 16 pixels. 17 x 9 goes one
        // column past such a unit and one row past a block of 8; no side here is a multiple of 8,
        // so edges always have to be filled up.
        for (const auto& [Width, Height] : { std::pair { 1, 1 }, std::pair { 17, 9 }, std::pair { 90, 61 } }) {
            SCOPED_TRACE(
                testing::Message() << (Content == TContent::Colour ? "colour " : "gray ") << Width << " x " << Height);
            const TBytes Noise = RandomBytes(static_cast<size_t>(Width) * Height * 3, static_cast<uint32_t>(Width));
            TBitmap Picture;
            Picture.SetSize(Width, Height);
            std::string Ppm = "P6\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n255\n";
            for (int Y = 0; Y < Height; ++Y) {
                uint8_t* Line = Picture.ScanLine(Y);
                for (int X = 0; X < Width; ++X) {
                    const uint8_t* Random = &Noise[(static_cast<size_t>(Y) * Width + X) * 3];
                    uint8_t* Pixel = Line + static_cast<size_t>(X) * 3;
                    // The gray case repeats the first random byte of each triple in all three
                    // channels, which makes the pixel gray while the tones still vary.
                    for (int Channel = 0; Channel < 3; ++Channel)
                        Pixel[Channel] = Content == TContent::Colour ? Random[Channel] : Random[0];
                    // PPM stores red first and the bitmap blue first, so the channels are written
                    // in reverse.
                    Ppm += static_cast<char>(Pixel[2]);
                    Ppm += static_cast<char>(Pixel[1]);
                    Ppm += static_cast<char>(Pixel[0]);
                }
            }
            EXPECT_EQ(JpegOf(Picture), Cjpeg(TBytes(Ppm.begin(), Ppm.end())));
        }
    }
}

// A mosaic with one pixel that is not gray, in its last row: the gray path
// has written most of the file by then; Save still writes cjpeg's bytes and
// leaves no other file behind.
TEST(Jpeg, AColouredPixelLateInThePictureStillGivesCjpegsBytes)
{
    TTempFolder Folder;
    const TBytes File = RandomBytes(300000, 77);
    WriteBytes(Folder.File("input"), File);
    TBitmap Picture = MosaicOf(Folder.File("input"));
    const int Last = Picture.Height() - 1;
    // The pixel sits in the middle column of the last row, three bytes per pixel from the start of
    // the line. Its three values below differ, which is what makes it not gray.
    uint8_t* Pixel = Picture.ScanLine(Last) + 3 * static_cast<size_t>(Picture.Width() / 2);
    Pixel[0] = 10;
    Pixel[1] = 200;
    Pixel[2] = 90;
    std::string Ppm = "P6\n" + std::to_string(Picture.Width()) + " " + std::to_string(Picture.Height()) + "\n255\n";
    for (int Y = 0; Y < Picture.Height(); ++Y)
        for (int X = 0; X < Picture.Width(); ++X)
            for (const int Channel : { 2, 1, 0 })
                Ppm += static_cast<char>(Picture.ScanLine(Y)[3 * static_cast<size_t>(X) + Channel]);
    SaveBitmapAsJpeg(Picture, Folder.File("out.jpg"));
    EXPECT_TRUE(ReadBytes(Folder.File("out.jpg")) == Cjpeg(TBytes(Ppm.begin(), Ppm.end())));
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "input", "out.jpg" }));
}
