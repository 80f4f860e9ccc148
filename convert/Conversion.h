#pragma once

#include "convert/Bitmap.h"

#include <cstdint>

class TFileStream;

// The largest channel mean (0 to 255) that still gives a black pixel.
inline constexpr int ThresholdLevel = 127;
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

// Makes every pixel of one row pure black (channel mean at most
// ThresholdLevel) or pure white.
void BinarizePixels(uint8_t* Row, int Width);

// The cell majority over the whole bitmap.
void QuantizeCells(TBitmap& Bitmap);

// The picture the stream's bytes fill, checked against the size limit before
// anything is read. Throws EFOpenError when the file is larger than
// MaxInputSize.
TPictureSize PictureSizeOf(const TFileStream& Stream);

// Packs the stream's bytes, three to a pixel, into a new nearly square bitmap
// and binarizes each row as it is filled. The whole file is read, from its
// first byte to the size it had when it was opened, whatever the stream's
// position.
// Throws EFOpenError when the file is too large, EOutOfMemory when the
// bitmap cannot be held, EReadError when reading fails.
TBitmap BuildBitmapFromFile(TFileStream& Stream);

// BuildBitmapFromFile followed by QuantizeCells, in one pass, giving the
// bitmap held by its cells (TBitmap::AssignCells): each band of cells is
// decided from the file's bytes and its counts kept, in memory of a byte a
// cell. The same pixels, row padding included, and the same errors.
TBitmap BuildMosaicFromFile(TFileStream& Stream);
