#pragma once

#include "convert/Bitmap.h"
#include "convert/Conversion.h"
#include "platform/JPEGImage.h"

#include <memory>
#include <string>

class TFileStream;
class TReplacingFile;

// The quality every exported picture is encoded with (1 to 100).
inline constexpr int JpegQuality = 30;

// Encodes Bitmap as a baseline JPEG of quality JpegQuality and writes it to
// FileName, replacing an existing file whole or not at all. An empty bitmap
// gives a zero-byte file. Leaves Bitmap as it was.
// Throws EFCreateError, EWriteError or EJPEG.
void SaveBitmapAsJpeg(const TBitmap& Bitmap, const std::string& FileName);

// The threads ConvertStreamToJpeg reads and decides the cells on by default
// while the calling thread encodes; with none it does both in turn.
inline constexpr int DefaultReadingThreads = 2;

// Converts the stream's bytes into the mosaic and writes it as a JPEG to
// FileName, one band of cells at a time, in memory that does not grow with
// the file: the bytes BuildBitmapFromFile, QuantizeCells and SaveBitmapAsJpeg
// write for the same file. The size limit is checked before anything is read
// or created; the target is replaced whole or not at all. Returns the
// picture's size.
// Throws EFOpenError, EReadError, EOutOfMemory, EFCreateError, EWriteError or EJPEG.
TPictureSize ConvertStreamToJpeg(TFileStream& Stream, const std::string& FileName,
                                 int ReadingThreads = DefaultReadingThreads,
                                 TLumaEncoder Encoder = TLumaEncoder::Fast);

// ConvertStreamToJpeg without the final Commit: Output gets the written file,
// which replaces its target only once the caller commits it, so that a batch
// may commit several outputs together.
TPictureSize ConvertStreamToUncommittedJpeg(TFileStream& Stream, const std::string& FileName,
                                            std::unique_ptr<TReplacingFile>& Output,
                                            int ReadingThreads = DefaultReadingThreads,
                                            TLumaEncoder Encoder = TLumaEncoder::Fast);
