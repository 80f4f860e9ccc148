#pragma once

// Luma pictures for the encoders' tests: a mosaic of 10 x 10 cells, noise, or
// any gray value, in rows of LumaRowBytes(Width) with the last pixel repeated,
// as the export hands rows to the encoders.

#include "TestSupport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TestSupport {

enum class TContent {
    Mosaic, // 10 x 10 cells of black or white, as the converter makes
    Noise, // every pixel black or white on its own: more blocks than are kept
    Gray, // any value: blocks that are transformed every time
};

struct TLumaPicture {
    int Width = 0;
    int Height = 0;
    size_t Stride = 0;
    std::vector<uint8_t> Pixels;
    const uint8_t* Row(int Y) const { return Pixels.data() + Stride * static_cast<size_t>(Y); }
};

// Larger pictures for the encoders' tests: mosaics of several MCU rows and
// columns, noise with more distinct blocks than a coder keeps, gray tones,
// and pictures one pixel wide or high.
struct TPictureCase {
    int Width;
    int Height;
    TContent Content;
};
inline constexpr TPictureCase LargerPictures[] = {
    { 1000, 1001, TContent::Mosaic },
    { 1155, 1155, TContent::Mosaic },
    { 517, 300, TContent::Noise },
    { 211, 97, TContent::Gray },
    { 1, 700, TContent::Mosaic },
    { 700, 1, TContent::Noise },
};

// The same picture for the same arguments.
TLumaPicture MakePicture(int Width, int Height, TContent Content, uint32_t Seed);

// A row supplier over a TLumaPicture (the Context).
bool SupplyPicture(void* Context, int First, int Count, const uint8_t** Rows);

// A byte writer appending to a TBytes (the Context).
bool AppendBytes(void* Context, const uint8_t* Bytes, size_t Count);

} // namespace TestSupport
