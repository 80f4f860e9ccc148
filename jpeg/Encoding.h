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

// The side in pixels of an MCU of the pictures coded here: luma sampled
// 2 x 2 against chroma, two blocks of 8 a side.
inline constexpr int McuSide = 16;
static_assert((McuSide & (McuSide - 1)) == 0, "luma rows are rounded up with a mask");

// The MCUs a side of Pixels pixels takes, the last one partly outside.
constexpr int McusAlong(int Pixels) { return Pixels <= 0 ? 0 : Pixels / McuSide + (Pixels % McuSide != 0 ? 1 : 0); }

// The bytes a luma row handed to CompressLuma must hold: Width rounded up to
// a multiple of McuSide, the last pixel repeated past Width.
inline size_t LumaRowBytes(int Width)
{
    return (static_cast<size_t>(std::max(Width, 0)) + McuSide - 1) & ~size_t { McuSide - 1 };
}
