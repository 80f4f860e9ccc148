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
