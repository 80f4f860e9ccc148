#pragma once

#include "export/PictureFormat.h"
#include "export/Png.h"
#include "export/Streaming.h"

#include "convert/Conversion.h"

#include <string>

class TFileStream;

// Converts the stream's bytes into the mosaic and writes it to FileName as a
// PNG of bit depth 1, grey (black 0, white 1), a few parts of bands at a
// time in memory that does not grow with the file. The same input always gives the
// same bytes; an empty input gives a zero-byte file. The size limit is checked
// before anything is read or created. The file is left to the caller to
// commit; dropped, it leaves the target as it was. Picture is the size of the
// PNG's picture: every pixel with Format Png, one pixel a cell with
// PngCells (no other format is a PNG). Parts of bands are read and
// compressed on the calling thread and Options.ReadingThreads more, or,
// with none, with Options.Helpers's threads too; Encoder is not used.
// Throws EFOpenError, EReadError, EOutOfMemory, EFCreateError, EWriteError or EPNG.
TUncommittedPicture ConvertStreamToUncommittedPng(
    TFileStream& Stream, const std::string& FileName, TPictureFormat Format, const TStreamExportOptions& Options = {});
