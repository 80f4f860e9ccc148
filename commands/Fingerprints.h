#pragma once

// The mosaic as a fingerprint: two files compared cell by cell, and one file
// described in a line of JSON.

#include "convert/Conversion.h"

#include <cstdint>
#include <string>

class TFileStream;

// What comparing the mosaics of two files found.
struct TComparison {
    int Columns[2] = {};
    int Rows[2] = {};
    // The cells that differ, of Cells; both 0 when the grids differ in size.
    int64_t Differing = 0;
    int64_t Cells = 0;

    bool SameGrid() const { return Columns[0] == Columns[1] && Rows[0] == Rows[1]; }
    bool Same() const { return SameGrid() && Differing == 0; }
};

// Decides the cells of both files, each in one streaming pass, and counts
// those that differ. With a DiffName, also writes the difference as a PNG of
// one pixel a cell, replaced whole or not at all: white and black where both
// agree, red where only First is black, blue where only Second is; no
// picture when the grids differ in size. "-" is standard input.
// Throws Exception (EFOpenError, EReadError, EFCreateError, EWriteError...).
// Each file is decided on up to Threads threads.
TComparison CompareMosaics(
    const std::string& First, const std::string& Second, const std::string& DiffName, int Threads);

// The line "A B differ: ..." in the manner of cmp; empty when they are the same.
std::string ComparisonLine(const std::string& First, const std::string& Second, const TComparison& Found);

// What describes one file's mosaic.
struct TMosaicInfo {
    int64_t Size = 0;
    TPictureSize Picture;
    int Columns = 0;
    int Rows = 0;
    int64_t BlackCells = 0;
    // The SHA-256 of the cells' tones, in lower-case hex; see docs/DESIGN.md.
    std::string CellsSha256;
};

// Decides the cells of Input ("-" for standard input) in one streaming pass,
// on up to Threads threads. Throws Exception.
TMosaicInfo DescribeMosaic(const std::string& Input, int Threads);

// The same of an open stream, leaving the check that it did not change while
// it was read to the caller. Throws Exception.
TMosaicInfo DescribeStream(TFileStream& Stream, int Threads);

// Info as one JSON object on a line of its own, in strict JSON: Name as
// JsonTextMembers writes it, with its exact bytes in "name_base64" when it
// is not valid UTF-8.
std::string InfoLine(const std::string& Name, const TMosaicInfo& Info);

// The members of InfoLine after the name, each after a comma: ',"size":...'.
std::string InfoFields(const TMosaicInfo& Info);

// The InfoFields of the stream Input was opened as, for a batch that also
// writes its picture (TBatchOutput::Describe).
std::string InfoFieldsOf(TFileStream& Stream, const std::string& Input, int Threads);
