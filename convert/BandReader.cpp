/*
 * Turns a picture file into cell tones or counts of black pixels, one band at a time. ReadBand and
 * CountBand take the same path: Load points Rows at the band's bytes, in the mapping or in Band,
 * the cells are worked out from them, and Done ends the band. Both leave their result in Tones, so
 * one reader cannot serve two calls at once.
 */
#include "convert/BandReader.h"

#include "convert/internal/Bands.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <algorithm>
#include <cstring>
#include <new>

TBandReader::TBandReader(TFileStream& Source)
    : Stream(Source)
    , Size(PictureSizeOf(Source))
{
    if (Size.Width == 0)
        return;
    // The nothrow form lets a failed allocation be reported with the file's name.
    Tones.reset(new (std::nothrow) uint8_t[static_cast<size_t>(CellColumns())]);
    Counters.reset(new (std::nothrow) uint8_t[static_cast<size_t>(Size.Width)]);
    if (!Tones || !Counters)
        throw EOutOfMemory(FileErrorMessage(ConvertErrorFormat, Stream.FileName(), "Out of memory"));
}

TBandReader::~TBandReader() = default;

int TBandReader::Load(int Index, const uint8_t** Rows)
{
    const int Top = Index * CellSize;
    // The last band may be short: at Height 25, band 2 starts at row 20 and has 5 rows.
    const int RowCount = std::min(CellSize, Size.Height - Top);
    const size_t RowBytes = static_cast<size_t>(Size.Width) * 3;
    const size_t Wanted = RowBytes * static_cast<size_t>(RowCount);
    const int64_t Offset = static_cast<int64_t>(RowBytes) * Top;
    const uint8_t* Bytes = Stream.MappedBytes();
    // A band reaching past the file's end goes through Band instead, because its missing bytes
    // must be filled with white.
    if (Bytes && Offset + static_cast<int64_t>(Wanted) <= Stream.Size()) {
        // A band wholly inside a mapped file is read where it lies.
        Bytes += Offset;
    } else {
        // One band's rows lie end to end, so the file's bytes are read
        // straight into them; a page-aligned block lets the kernel copy at
        // full speed.
        if (!Band) {
            Band = AllocatePageAligned(static_cast<size_t>(Size.Width) * 3 * CellSize);
            if (!Band)
                throw EOutOfMemory(FileErrorMessage(ConvertErrorFormat, Stream.FileName(), "Out of memory"));
        }
        const size_t Got = Stream.ReadAt(Offset, Band.get(), Wanted);
        // Past the end of the file the picture is white.
        if (Got < Wanted)
            std::memset(Band.get() + Got, 0xFF, Wanted - Got);
        Bytes = Band.get();
    }
    for (int Row = 0; Row < RowCount; ++Row)
        Rows[Row] = Bytes + RowBytes * static_cast<size_t>(Row);
    return RowCount;
}

void TBandReader::Done(int Index, const uint8_t* First)
{
    // Comes before the result is returned, so a file found truncated yields none.
    Stream.ThrowIfTruncated();
    // Rows in Band were copied, so there is no mapped range to give up.
    if (First == Band.get())
        return;
    const auto BandBytes = static_cast<int64_t>(Size.Width) * 3 * CellSize;
    Stream.ReleaseMapped(BandBytes * Index, static_cast<size_t>(BandBytes));
}

const uint8_t* TBandReader::ReadBand(int Index)
{
    const uint8_t* Rows[CellSize];
    const int RowCount = Load(Index, Rows);
    DecideBand(Rows, RowCount, Size.Width, Counters.get(), Tones.get());
    Done(Index, Rows[0]);
    return Tones.get();
}

const uint8_t* TBandReader::CountBand(int Index)
{
    const uint8_t* Rows[CellSize];
    const int RowCount = Load(Index, Rows);
    CountBandCells(Rows, RowCount, Size.Width, Counters.get(), Tones.get());
    Done(Index, Rows[0]);
    return Tones.get();
}
