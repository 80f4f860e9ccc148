/*
 * Reads a PNG back for the tests and compares it with a plain picture model. DecodePng walks the
 * chunks by hand for their names and the header fields, then has libpng decode the same bytes to
 * grey. ModelCells shrinks a mosaic to one pixel per cell, and ExpectPicture sets a model against
 * the decoded result. Failures go to GoogleTest, not into a return value.
 */
#include "PngDecode.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstring>

namespace TestSupport {

namespace {

uint32_t BigEndian(const uint8_t* Bytes)
{
    return uint32_t { Bytes[0] } << 24 | uint32_t { Bytes[1] } << 16 | uint32_t { Bytes[2] } << 8 | Bytes[3];
}

} // namespace

TDecoded DecodePng(const TBytes& File)
{
    static const uint8_t Signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    TDecoded Decoded;
    if (File.size() < 8 || std::memcmp(File.data(), Signature, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return Decoded;
    }
    // A chunk is a 4-byte length, a 4-byte name, the data and a 4-byte CRC: an IHDR of 13 bytes at
    // 8 puts the next chunk at 8 + 12 + 13 = 33.
    for (size_t At = 8; At + 12 <= File.size();) {
        const uint32_t Length = BigEndian(&File[At]);
        Decoded.Chunks.emplace_back(reinterpret_cast<const char*>(&File[At + 4]), 4);
        if (Decoded.Chunks.back() == "IHDR" && Length == 13) {
            Decoded.Width = static_cast<int>(BigEndian(&File[At + 8]));
            Decoded.Height = static_cast<int>(BigEndian(&File[At + 12]));
            Decoded.BitDepth = File[At + 16];
            Decoded.ColourType = File[At + 17];
            Decoded.Interlace = File[At + 20];
        }
        At += 12 + Length;
    }
    png_image Image {};
    Image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&Image, File.data(), File.size())) {
        ADD_FAILURE() << "libpng: " << Image.message;
        return Decoded;
    }
    Image.format = PNG_FORMAT_GRAY;
    Decoded.Grey.resize(PNG_IMAGE_SIZE(Image));
    if (!png_image_finish_read(&Image, nullptr, Decoded.Grey.data(), 0, nullptr))
        ADD_FAILURE() << "libpng: " << Image.message;
    return Decoded;
}

// Each cell is painted whole, and its top-left position always lies inside
// the picture.
TModelPicture ModelCells(const TModelPicture& Mosaic)
{
    TModelPicture Cells;
    // Rounds up so that a partial edge cell counts: width 21 gives 3 cells, the last one sampled
    // at x = 20.
    Cells.Width = (Mosaic.Width + 9) / 10;
    Cells.Height = (Mosaic.Height + 9) / 10;
    for (int Row = 0; Row < Cells.Height; ++Row)
        for (int Column = 0; Column < Cells.Width; ++Column)
            Cells.Black.push_back(Mosaic.IsBlack(Column * 10, Row * 10));
    return Cells;
}

void ExpectPicture(const TDecoded& Decoded, const TModelPicture& Expected)
{
    ASSERT_EQ(Decoded.Width, Expected.Width);
    ASSERT_EQ(Decoded.Height, Expected.Height);
    EXPECT_EQ(Decoded.BitDepth, 1);
    EXPECT_EQ(Decoded.ColourType, 0) << "not grey";
    EXPECT_EQ(Decoded.Interlace, 0);
    // The loop below indexes both arrays up to the expected size, so a mismatch has to stop here.
    ASSERT_EQ(Decoded.Grey.size(), Expected.Black.size());
    size_t Wrong = 0;
    for (size_t Pixel = 0; Pixel < Expected.Black.size(); ++Pixel)
        Wrong += Decoded.Grey[Pixel] != (Expected.Black[Pixel] ? 0 : 255);
    EXPECT_EQ(Wrong, 0u) << "pixels differ from the model";
}

} // namespace TestSupport
