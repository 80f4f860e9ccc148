// Rows handed out as the export hands a mosaic's rows, one pointer for the
// rows of one band of cells, are coded as libjpeg codes the same picture:
// the coder's whole-MCU lookups match its blocks, whatever the picture's
// size against the MCU and the cell, its content, the threads and the parts.

#include "LumaPictures.h"
#include "TestSupport.h"

#include "jpeg/LumaEncoder.h"
#include "jpeg/ParallelEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

const TJpegSettings Export { 30, false, false };

// Each worker's rows in a buffer of its own, overwritten on its next call; a
// row equal to the one above it is given by the same pointer.
struct TSharedRows {
    const TLumaPicture* Picture;
    std::vector<std::vector<uint8_t>> Buffers;
};

bool SupplySharedRows(void* Context, int Worker, int McuRow, const uint8_t** Rows)
{
    auto* Source = static_cast<TSharedRows*>(Context);
    const TLumaPicture& Picture = *Source->Picture;
    std::vector<uint8_t>& Buffer = Source->Buffers[static_cast<size_t>(Worker)];
    Buffer.assign(Picture.Stride * 16, 0);
    for (int Row = 0; Row < 16; ++Row) {
        const uint8_t* Own = Picture.Row(std::min(16 * McuRow + Row, Picture.Height - 1));
        if (Row > 0 && std::memcmp(Own, Rows[Row - 1], Picture.Stride) == 0) {
            Rows[Row] = Rows[Row - 1];
            continue;
        }
        uint8_t* Copy = Buffer.data() + Picture.Stride * static_cast<size_t>(Row);
        std::memcpy(Copy, Own, Picture.Stride);
        Rows[Row] = Copy;
    }
    return true;
}

// The picture with every band of ten rows made of the band's first row:
// noise or gray tones in runs of equal rows, as no mosaic has them.
TLumaPicture Banded(TLumaPicture Picture)
{
    for (int Y = 0; Y < Picture.Height; ++Y)
        std::memcpy(
            Picture.Pixels.data() + Picture.Stride * static_cast<size_t>(Y), Picture.Row(Y / 10 * 10), Picture.Stride);
    return Picture;
}

bool Matches(const TLumaPicture& Picture, int Threads, int64_t McusPerPart, const std::string& What)
{
    SCOPED_TRACE(What + " " + std::to_string(Picture.Width) + " x " + std::to_string(Picture.Height) + ", "
        + std::to_string(Threads) + " threads, " + std::to_string(McusPerPart) + " MCUs a part");
    TBytes Expected;
    CompressLuma(Export, Picture.Width, Picture.Height, SupplyPicture, const_cast<TLumaPicture*>(&Picture), AppendBytes,
        &Expected, TLumaEncoder::Reference);
    TSharedRows Source { &Picture, std::vector<std::vector<uint8_t>>(static_cast<size_t>(Threads)) };
    TBytes Actual;
    CompressLumaParallel(Export, { Picture.Width, Picture.Height, SupplySharedRows, &Source, Threads, McusPerPart },
        AppendBytes, &Actual);
    EXPECT_TRUE(Actual == Expected) << Actual.size() << " bytes, libjpeg " << Expected.size();
    return Actual == Expected;
}

} // namespace

// Every remainder of the width and the height modulo 80, where the MCUs and
// the cells line up again, with parts ending inside MCU rows and of whole
// rows; mosaics, and bands of noise and of gray tones.
TEST(SharedRows, WritesLibjpegsBytesForEveryPlaceOfTheCells)
{
    if (!ParallelEncoderApplies(Export))
        GTEST_SKIP() << "this libjpeg has no parallel coder";
    constexpr int ThreadCounts[] = { 1, 2, 3, 7 };
    for (int Step = 0; Step < 80; ++Step) {
        const int Threads = ThreadCounts[Step % std::size(ThreadCounts)];
        const int Width = 241 + Step;
        const int Height = 320 - 3 * Step;
        const int64_t Part = Step % 3 == 0 ? 0 : (Width + 15) / 16 * (Step % 3) + Step % 5;
        const auto Seed = static_cast<uint32_t>(Step);
        if (!Matches(MakePicture(Width, Height, TContent::Mosaic, Seed), Threads, Part, "mosaic")
            || !Matches(MakePicture(Height, Width, TContent::Mosaic, Seed + 100), Threads, Part, "mosaic"))
            return;
        if (Step % 8 == 0
            && (!Matches(Banded(MakePicture(Width, Height, TContent::Noise, Seed)), Threads, Part, "banded noise")
                || !Matches(Banded(MakePicture(Width, Height, TContent::Gray, Seed)), Threads, Part, "banded gray")))
            return;
    }
}

// Uniform pictures of every kind of block: all black, all white, and gray.
TEST(SharedRows, WritesLibjpegsBytesForUniformPictures)
{
    if (!ParallelEncoderApplies(Export))
        GTEST_SKIP() << "this libjpeg has no parallel coder";
    for (const uint8_t Value : { uint8_t { 0 }, uint8_t { 255 }, uint8_t { 128 } }) {
        TLumaPicture Picture = MakePicture(333, 170, TContent::Gray, 1);
        std::fill(Picture.Pixels.begin(), Picture.Pixels.end(), Value);
        EXPECT_TRUE(Matches(Picture, 3, 0, "uniform " + std::to_string(Value)));
    }
}
