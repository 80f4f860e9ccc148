#pragma once

// What every encoder of the layer is given: the settings, where the rows come
// from and where the bytes go.

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The settings a compression uses.
struct TJpegSettings {
    int Quality = 0;
    bool Grayscale = false;
    bool Progressive = false;
};

// Hands the encoder rows First to First + Count - 1 of the picture; writes
// one pointer per row into Rows. Must not throw; returns false to abandon the
// compression.
using TRowSupplier = bool (*)(void* Context, int First, int Count, const uint8_t** Rows);

// Takes a piece of the compressed stream; returns false to abandon the
// compression. Must not throw.
using TByteWriter = bool (*)(void* Context, const uint8_t* Bytes, size_t Count);

// The bytes a luma row handed to CompressLuma must hold: Width rounded up to
// a multiple of 16, the last pixel repeated past Width.
inline size_t LumaRowBytes(int Width) { return (static_cast<size_t>(std::max(Width, 0)) + 15) & ~size_t { 15 }; }
