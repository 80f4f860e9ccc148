#pragma once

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

// How a luma picture is encoded. Both give the same bytes: Reference feeds the
// library three-byte scanlines; Fast hands it the luma plane and constant
// chroma as raw data and computes each distinct 8 x 8 block's coefficients
// once. Fast is used only where FastEncoderAvailable(), else Reference.
enum class TLumaEncoder { Fast, Reference };

// True when this build has the fast encoder and the libjpeg loaded at run
// time is the one it was built for: the same version, the same layout of
// what the fast encoder reaches into, and the reference bytes on a probe
// picture. Checked once per process.
bool FastEncoderAvailable();

// The bytes a luma row handed to CompressLuma must hold: Width rounded up to
// a multiple of 16, the last pixel repeated past Width.
size_t LumaRowBytes(int Width);

// Encodes a Width x Height gray picture, one byte per pixel, exactly as the
// scanline encoder encodes the same picture with all three channels equal.
// Supply gives rows of LumaRowBytes(Width) bytes, at most 16 at a time; the
// pointers need stay valid only until the next call. The stream goes to
// Write in pieces. A zero width or height writes nothing. Settings asking for
// grayscale or progressive output take the reference path.
// Throws EJPEG, also when Supply or Write abandons the compression.
void CompressLuma(const TJpegSettings& Settings, int Width, int Height, TRowSupplier Supply, void* SupplyContext,
    TByteWriter Write, void* WriteContext, TLumaEncoder Encoder = TLumaEncoder::Fast);
