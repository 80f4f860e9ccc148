#pragma once

// What the Python module asks of the engine: the cell grid of a file or of
// bytes held in memory, decided without the interpreter's lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TFileStream;

// The tones of a mosaic's cells, row by row from the top, each row from the
// left: 0 for a black cell, 255 for a white one, every edge cell included;
// the very bytes the identifier cells_sha256 hashes.
struct TToneGrid {
    int Rows = 0;
    int Columns = 0;
    std::vector<uint8_t> Tones;
};

// Opens Input as dravik-convert opens an input ("-" is standard input, a
// pipe is copied first). Throws EFOpenError, EReadError, EWriteError.
std::unique_ptr<TFileStream> OpenPath(const std::string& Input);

// A stream of a copy of Count bytes at Bytes, shown as Shown in messages.
// Throws EOutOfMemory, EWriteError.
std::unique_ptr<TFileStream> OpenBytes(const void* Bytes, size_t Count, const std::string& Shown);

// Decides every cell of Stream on up to Threads threads, checks that the file
// did not change meanwhile, and returns the grid. Throws Exception
// (EFOpenError for a file too large, EReadError, EOutOfMemory).
TToneGrid ReadToneGrid(TFileStream& Stream, int Threads);
