#pragma once

#include "convert/BandReader.h"
#include "platform/Parallel.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TFileStream;

// The cell tones of a file, band after band from the first: the bands a
// little ahead are decided together on several threads, each with a band
// reader of its own, so that the file is read once at the speed of all of
// them and the memory held does not grow with the file.
class TCellBands {
public:
    // Checks the size limit before anything is read; decides bands on up to
    // Threads threads, the calling one included.
    // Throws EFOpenError when the file is too large, EOutOfMemory.
    TCellBands(TFileStream& Stream, int Threads);
    ~TCellBands();
    TCellBands(const TCellBands&) = delete;
    TCellBands& operator=(const TCellBands&) = delete;

    TPictureSize Picture() const { return Size; }
    int Columns() const { return CellColumns; }
    int Rows() const { return Bands; }

    // The tones of the next band, Columns() of them, 0 for black and 255 for
    // white; valid until the next call. Null once every band was given.
    // Throws EReadError, EOutOfMemory.
    const uint8_t* Next();

private:
    void Decide(int First, int Count);
    std::unique_ptr<TBandReader> Borrow();
    void Return(std::unique_ptr<TBandReader> Reader);

    TFileStream& Stream;
    const int ThreadLimit;
    // The bands decided together.
    const int BandsAhead;
    // The picture's size and its grid of cells.
    TPictureSize Size;
    int CellColumns = 0;
    int Bands = 0;
    // The bands decided ahead, and the first of them.
    std::vector<uint8_t> Ahead;
    int AheadFirst = 0;
    int AheadCount = 0;
    int NextBand = 0;
    // Readers of the threads, kept from one group of bands to the next.
    std::mutex Guard;
    std::vector<std::unique_ptr<TBandReader>> Readers;
};
