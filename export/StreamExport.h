#pragma once

#include "export/Streaming.h"

#include <string>

class TFileStream;

using TUncommittedJpeg = TUncommittedPicture;

// Converts the stream's bytes into the mosaic and writes it as a JPEG to
// FileName, one band of cells at a time, in memory that does not grow with
// the file: the bytes BuildBitmapFromFile, QuantizeCells and SaveBitmapAsJpeg
// write for the same file. The size limit is checked before anything is read
// or created. The file is left to the caller to commit, so that a batch may
// commit several together; dropped, it leaves the target as it was.
// Throws EFOpenError, EReadError, EOutOfMemory, EFCreateError, EWriteError or EJPEG.
TUncommittedJpeg ConvertStreamToUncommittedJpeg(
    TFileStream& Stream, const std::string& FileName, const TStreamExportOptions& Options = {});
