#pragma once

#include "convert/Conversion.h"
#include "platform/Errors.h"

#include <memory>
#include <string>

class TFileStream;
class TReplacingFile;

// libpng reported an error; the message is the library's own.
class EPNG : public Exception {
    using Exception::Exception;
};

// How many pixels of the PNG stand for one cell of the mosaic.
enum class TPngScale {
    // Every pixel of the picture, CellSize x CellSize of them for a cell.
    Pixels,
    // One pixel for each cell, edge cells included.
    Cells,
};

// Converts the stream's bytes into the mosaic and writes it to FileName as a
// PNG of bit depth 1, grey (black 0, white 1), one band of cells at a time in
// memory that does not grow with the file. The same input always gives the
// same bytes; an empty input gives a zero-byte file. The size limit is checked
// before anything is read or created; the target is replaced whole or not at
// all. Returns the size of the PNG's picture.
// Throws EFOpenError, EReadError, EOutOfMemory, EFCreateError, EWriteError or EPNG.
TPictureSize ConvertStreamToPng(TFileStream& Stream, const std::string& FileName, TPngScale Scale = TPngScale::Pixels);

// ConvertStreamToPng without the final Commit: Output gets the written file,
// which replaces its target only once the caller commits it.
TPictureSize ConvertStreamToUncommittedPng(TFileStream& Stream, const std::string& FileName,
    std::unique_ptr<TReplacingFile>& Output, TPngScale Scale = TPngScale::Pixels);
