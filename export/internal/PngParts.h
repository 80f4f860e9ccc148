#pragma once

// The PNG's picture data as raw deflate, coded a part of bands at a time so
// that several threads may code parts at once. Internal to the export.

#include "export/PictureFormat.h"
#include "export/Png.h"

#include "convert/Bitmap.h"
#include "convert/Pipeline.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The bands of cells in one part. Fixed, so that the parts, and with them
// the bytes of the file, depend on the mosaic alone.
inline constexpr int BandsPerPart = 16;

int PartCount(int Bands);

// One part's rows, filtered and compressed: raw deflate (RFC 1951) ending in
// a sync flush, or for the last part the end of the stream; the bytes of all
// parts in order make the deflate stream of the whole picture.
struct TCodedPart {
    std::unique_ptr<uint8_t[]> Bytes;
    size_t Capacity = 0;
    size_t Size = 0;
    // The Adler-32 (RFC 1950) and the count of the filtered bytes.
    uint32_t Adler = 1;
    size_t RawBytes = 0;
};

// Packs one row of the PNG, its bits most significant first, from a band's
// cell tones (0 black, 255 white).
class TRowPacker {
public:
    TRowPacker(int PixelWidth, TPictureFormat Format);

    static int PngWidth(int PixelWidth, TPictureFormat Format);
    size_t RowBytes() const { return Row.size(); }
    const uint8_t* Pack(const uint8_t* Tones);

private:
    // A quad, four cells of CellSize pixels, fills five bytes exactly.
    static constexpr int CellsPerQuad = 4;
    static constexpr int QuadBytes = CellsPerQuad * CellSize / 8;
    static_assert(CellsPerQuad * CellSize == QuadBytes * 8);

    void SetWhite(int Pixel, uint8_t Tone);

    const int Width;
    const TPictureFormat Format;
    std::vector<uint8_t> Row;
    // The bytes of each quad, by its pattern: bit c set for a white cell c.
    std::array<std::array<uint8_t, QuadBytes>, 1u << CellsPerQuad> Quads;
};

// Filters and compresses parts of a Picture's mosaic; one for each thread.
class TPngPartCoder {
public:
    // Throws EOutOfMemory.
    TPngPartCoder(TPictureSize Picture, TPictureFormat Format, const std::string& FileName);
    ~TPngPartCoder();
    TPngPartCoder(const TPngPartCoder&) = delete;
    TPngPartCoder& operator=(const TPngPartCoder&) = delete;

    // Codes the part of Range's bands, from their tones, into Out, reusing
    // its memory. Throws EOutOfMemory or EPNG.
    void Code(const TPipelineRange& Range, TCodedPart& Out);

private:
    size_t FilterBand(const uint8_t* Tones, int Band, bool FirstOfPart);
    int RowsOfBand(int Band) const;
    void Deflate(const uint8_t* Bytes, size_t Count, int Flush);

    const TPictureSize Picture;
    const int Bands;
    const TPictureFormat Format;
    const std::string& FileName;
    TRowPacker Packer;
    // A band's rows with their filter bytes, and the row above the band.
    std::vector<uint8_t> Filtered;
    std::vector<uint8_t> Previous;
    z_stream Stream {};
    bool Started = false;
};
