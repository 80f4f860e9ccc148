#pragma once

#include "convert/Bitmap.h"

#include <string>

// The quality every exported picture is encoded with (1 to 100).
inline constexpr int JpegQuality = 30;

// Encodes Bitmap as a baseline JPEG of quality JpegQuality and writes it to
// FileName, replacing an existing file whole or not at all. An empty bitmap
// gives a zero-byte file. Leaves Bitmap as it was; a bitmap held by its cells
// is coded from them, in memory that does not grow with the picture.
// Throws EFCreateError, EWriteError, EJPEG or EOutOfMemory.
void SaveBitmapAsJpeg(const TBitmap& Bitmap, const std::string& FileName);
