#pragma once

// The cell grid as a NumPy array: a .npy file (format version 1.0) of
// rows x columns unsigned bytes in C order, 0 for a black cell and 255 for a
// white one. Its data are byte for byte the string cells_sha256 hashes.

#include "export/Streaming.h"

#include <cstdint>
#include <string>
#include <vector>

class TFileStream;

// The header of a .npy file of a Rows x Columns array of '|u1' in C order:
// the magic string, the version, the length, and the dictionary padded with
// spaces and ended by a line end, so that the data start at a multiple of 64
// bytes, as the format requires.
std::string NpyHeader(int Rows, int Columns);

// The whole .npy file of the stream's cells, in memory; the cells are
// decided on up to Threads threads, and the check that the stream did not
// change while it was read is left to the caller. Throws EFOpenError (a file
// too large), EReadError, EOutOfMemory.
std::vector<uint8_t> NpyOfStream(TFileStream& Stream, int Threads);

// Writes the .npy file of the stream's cells to FileName, left to the caller
// to commit; dropped, it leaves the target as it was. Picture is the size of
// the grid, columns x rows. The cells are decided on the calling thread and
// Options.ReadingThreads more. An empty input gives the header of a 0 x 0
// array. Throws EFOpenError, EReadError, EOutOfMemory, EFCreateError or
// EWriteError.
TUncommittedPicture ConvertStreamToUncommittedNpy(
    TFileStream& Stream, const std::string& FileName, const TStreamExportOptions& Options = {});
