#pragma once

#include "convert/Bitmap.h"
#include "convert/PictureSize.h"
#include "platform/Memory.h"

#include <cstdint>
#include <memory>

class TFileStream;

// The streaming form of BuildBitmapFromFile and QuantizeCells: reads the
// file one band of CellSize rows at a time and decides each cell of the band
// from its bytes, holding no more than one band. The file is read from
// its start whatever the stream's position; several readers on one stream
// may read different bands at once.
class TBandReader {
public:
    // Checks the size limit before anything is read.
    // Throws EFOpenError when the file is too large, EOutOfMemory.
    explicit TBandReader(TFileStream& Stream);
    ~TBandReader();
    TBandReader(const TBandReader&) = delete;
    TBandReader& operator=(const TBandReader&) = delete;

    TPictureSize Picture() const { return Size; }
    int BandCount() const { return (Size.Height + CellSize - 1) / CellSize; }
    int CellColumns() const { return (Size.Width + CellSize - 1) / CellSize; }

    // Reads band Index, 0 <= Index < BandCount(), and returns its cell
    // tones, CellColumns() of them, 0 for black and 255 for white; valid
    // until the next call. Throws EReadError.
    const uint8_t* ReadBand(int Index);

    // Reads band Index as ReadBand does and returns how many pixels of each
    // of its cells are black, CellColumns() counts, each of which gives its
    // cell's tone by CellTone; valid until the next call. Throws EReadError.
    const uint8_t* CountBand(int Index);

private:
    // Reads band Index into Band; returns its row count.
    int Load(int Index, const uint8_t** Rows);
    // After band Index, whose first row First was, is decided: fails when
    // the file was truncated meanwhile, and gives up its mapped bytes.
    void Done(int Index, const uint8_t* First);

    TFileStream& Stream;
    TPictureSize Size;
    TAlignedBytes Band;
    // The tones, or the counts, of the band read last.
    std::unique_ptr<uint8_t[]> Tones;
    std::unique_ptr<uint8_t[]> Counters;
};
