#pragma once

// The picture a file's bytes fill, and the size limit a file is checked
// against, apart from the conversion so that the band reader can stand below
// it.

#include <cstdint>

class TFileStream;

// The largest pixel count a picture may have (a signed 32-bit count).
inline constexpr int64_t MaxPixelCount = INT32_MAX;
// The largest input, in bytes, whose pixels fit that count.
inline constexpr int64_t MaxInputSize = MaxPixelCount * 3;

struct TPictureSize {
    int Width = 0;
    int Height = 0;
    bool operator==(const TPictureSize&) const = default;
};

// Pixels needed for FileSize bytes: one for every three, rounded up.
int64_t PixelCountFor(int64_t FileSize);

// The nearly square picture that holds FileSize bytes: W = round(sqrt(N)),
// H = W or W + 1. FileSize must not exceed MaxInputSize.
TPictureSize PictureSizeFor(int64_t FileSize);

// The picture the stream's bytes fill, checked against the size limit before
// anything is read. Throws EFOpenError when the file is larger than
// MaxInputSize.
TPictureSize PictureSizeOf(const TFileStream& Stream);
