#pragma once

// The engine's stages timed in this process, and libjpeg alone on the
// finished picture: the floor of the whole job's coding.

#include "convert/Bitmap.h"

#include <cstdint>
#include <string>
#include <vector>

// The in-process conversion, timed in its two stages.
struct TConversionTimes {
    double Build = 0;
    double Quantize = 0;
};

TBitmap ConvertInProcess(const std::string& Input, TConversionTimes& Times);

// Reads the input once through the engine's stream; returns the bytes read.
int64_t ReadOnly(const std::string& Input);

// libjpeg called directly with the export's settings, scanlines straight from
// the bitmap, output to memory.
std::vector<uint8_t> EncodeWithLibjpeg(const TBitmap& Picture);

void WritePpm(const TBitmap& Picture, const std::string& Path);

// The parallel coder on one thread over the mosaic's band rows, in memory:
// its seconds.
double TimeCoderAlone(const TBitmap& Mosaic);
