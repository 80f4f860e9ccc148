#pragma once

#include "convert/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A JPEG picture over libjpeg: compresses a bitmap into an in-memory stream
// and saves it, or holds a stream and decodes it for display. Errors of the
// library are raised as EJPEG ("JPEG error #<libjpeg's message code>").
class TJPEGImage {
public:
    static constexpr int DefaultQuality = 90;

    // Takes a private copy of Source (shared until either side changes) and
    // discards any compressed data held.
    void Assign(const TBitmap& Source);

    // 1 to 100; values outside are clamped.
    void SetCompressionQuality(int Quality);
    int CompressionQuality() const { return Quality; }

    void SetGrayscale(bool Value) { Grayscale = Value; }
    void SetProgressiveEncoding(bool Value) { Progressive = Value; }

    // Encodes the assigned bitmap: baseline, the library's default tables,
    // floating-point DCT, all tables written. An empty bitmap gives no bytes.
    void Compress();

    // Writes exactly the compressed bytes, replacing the file whole or not at
    // all (see WriteFileReplacing). Compresses first if needed.
    void SaveToFile(const std::string& FileName);

    const std::vector<uint8_t>& Data() const { return Compressed; }

    // Takes a JPEG stream to decode; discards the assigned bitmap.
    void LoadFromMemory(const void* Bytes, size_t Size);

    // The picture: the assigned bitmap, or the held stream decoded into 24-bit
    // pixels. Throws EJPEG when the stream is not a JPEG the library reads.
    TBitmap Bitmap() const;

private:
    TBitmap Source;
    std::vector<uint8_t> Compressed;
    int Quality = DefaultQuality;
    bool Grayscale = false;
    bool Progressive = false;
    bool HasCompressed = false;
};

// The settings a compression uses.
struct TJpegSettings {
    int Quality = TJPEGImage::DefaultQuality;
    bool Grayscale = false;
    bool Progressive = false;
};

// Hands the encoder rows First to First + Count - 1 of the picture, as
// three-byte pixels in the order blue, green, red; writes one pointer per
// row into Rows. Must not throw; returns false to abandon the compression.
using TRowSupplier = bool (*)(void* Context, int First, int Count, const uint8_t** Rows);

// Encodes a Width x Height picture whose rows come from Supply into Output
// (emptied first). A zero width or height gives no bytes. Throws EJPEG.
void CompressRows(const TJpegSettings& Settings, int Width, int Height, TRowSupplier Supply, void* Context,
                  std::vector<uint8_t>& Output);

// Takes a piece of the compressed stream; returns false to abandon the
// compression. Must not throw.
using TByteWriter = bool (*)(void* Context, const uint8_t* Bytes, size_t Count);

// How a luma picture is encoded. Both give the same bytes: Reference feeds the
// library three-byte scanlines; Fast hands it the luma plane and constant
// chroma as raw data and computes each distinct 8 x 8 block's coefficients
// once. Fast is used only where FastEncoderAvailable(), else Reference.
enum class TLumaEncoder { Fast, Reference };

// True when this build's libjpeg is a version the fast encoder is known to
// produce the reference bytes with.
bool FastEncoderAvailable();

// The bytes a luma row handed to CompressLuma must hold: Width rounded up to
// a multiple of 16, the last pixel repeated past Width.
size_t LumaRowBytes(int Width);

// Encodes a Width x Height gray picture, one byte per pixel, exactly as
// CompressRows encodes the same picture with all three channels equal.
// Supply gives rows of LumaRowBytes(Width) bytes, at most 16 at a time; the
// pointers need stay valid only until the next call. The stream goes to
// Write in pieces. A zero width or height writes nothing. Settings asking for
// grayscale or progressive output take the reference path.
// Throws EJPEG, also when Supply or Write abandons the compression.
void CompressLuma(const TJpegSettings& Settings, int Width, int Height, TRowSupplier Supply, void* SupplyContext,
                  TByteWriter Write, void* WriteContext, TLumaEncoder Encoder = TLumaEncoder::Fast);
