#pragma once

#include "convert/Bitmap.h"

#include <string>

// The quality every exported picture is encoded with (1 to 100).
inline constexpr int JpegQuality = 30;

// Encodes Bitmap as a baseline JPEG of quality JpegQuality and writes it to
// FileName, replacing an existing file whole or not at all. An empty bitmap
// gives a zero-byte file. Leaves Bitmap as it was.
// Throws EFCreateError, EWriteError or EJPEG.
void SaveBitmapAsJpeg(const TBitmap& Bitmap, const std::string& FileName);
