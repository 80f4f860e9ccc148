#pragma once

#include "jpeg/Encoding.h"

// How a luma picture is encoded. Both give the same bytes: Reference feeds
// libjpeg three-byte scanlines; Fast takes the path ChooseJpegPath chooses.
enum class TLumaEncoder { Fast, Reference };

// The ways a gray picture is encoded: our own baseline coder, coding blocks
// whose coefficients libjpeg computed for a probe picture, on as many threads
// as the job has; or libjpeg's own scanline coder.
enum class TJpegPath { OwnCoder, Libjpeg };

struct TJpegPathChoice {
    TJpegPath Path;
    // Why, as a phrase for a verbose line.
    const char* Reason;
};

// Which path encodes a gray picture with Settings, and why: the one place
// where this is decided. The own coder is chosen only for plain baseline
// settings, where the libjpeg loaded writes a layout the coder writes and a
// probe picture with edges that fill neither a block nor an MCU comes out of
// the coder byte for byte as libjpeg writes it. The first call for a quality
// makes that check (well under a millisecond); its outcome is kept.
TJpegPathChoice ChooseJpegPath(const TJpegSettings& Settings, TLumaEncoder Encoder = TLumaEncoder::Fast);

// "own coder" or "libjpeg".
const char* JpegPathName(TJpegPath Path);

// For tests: makes every choice libjpeg's while Off is true.
void SetOwnCoderSwitchedOff(bool Off);

// Encodes a Width x Height gray picture, one byte per pixel, exactly as the
// scanline encoder encodes the same picture with all three channels equal.
// Supply gives rows of LumaRowBytes(Width) bytes, at most 16 at a time; the
// pointers need stay valid only until the next call. The stream goes to
// Write in pieces. A zero width or height writes nothing. The own coder runs
// on the calling thread where ChooseJpegPath chooses it.
// Throws EJPEG, also when Supply or Write abandons the compression.
void CompressLuma(const TJpegSettings& Settings, int Width, int Height, TRowSupplier Supply, void* SupplyContext,
    TByteWriter Write, void* WriteContext, TLumaEncoder Encoder = TLumaEncoder::Fast);
