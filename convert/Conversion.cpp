#include "convert/Conversion.h"

#include "convert/BandReader.h"
#include "convert/internal/Bands.h"
#include "convert/internal/BlackPixel.h"
#include "convert/internal/Simd.h"
#include "convert/Pipeline.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/Memory.h"
#include "platform/Parallel.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Pieces the input is read in; page aligned, since the kernel copies into an
// aligned buffer several times faster than into an arbitrary row.
constexpr size_t ReadChunk = size_t { 256 } << 10;

// Rows each thread of a stage takes at the least; a smaller picture is worked
// on by the calling thread alone.
constexpr int RowsPerThread = 256;

void BinarizePixelsPlain(uint8_t* Row, int Width)
{
    for (int X = 0; X < Width; ++X) {
        uint8_t* Pixel = Row + static_cast<size_t>(X) * 3;
        const unsigned Sum = unsigned { Pixel[0] } + Pixel[1] + Pixel[2];
        const uint8_t Tone = Sum > BlackSumLimit ? 255 : 0;
        Pixel[0] = Tone;
        Pixel[1] = Tone;
        Pixel[2] = Tone;
    }
}

} // namespace

void BinarizePixels(uint8_t* Row, int Width)
{
    const int Done = BinarizePixelsVector(Row, Width);
    BinarizePixelsPlain(Row + static_cast<size_t>(Done) * 3, Width - Done);
}

void QuantizeCells(TBitmap& Bitmap)
{
    if (Bitmap.Empty())
        return;
    // Each band of cells is read and painted on its own, so bands may be
    // worked on by several threads at once.
    uint8_t* const Base = Bitmap.ScanLine(0);
    const size_t Stride = Bitmap.RowStride();
    const int Height = Bitmap.Height();
    const int Bands = (Height + CellSize - 1) / CellSize;
    ParallelRanges(Bands, RowsPerThread / CellSize, [&](int First, int Last) {
        uint8_t* Band[CellSize];
        for (int Index = First; Index < Last; ++Index) {
            const int Top = Index * CellSize;
            const int Count = std::min(CellSize, Height - Top);
            for (int Row = 0; Row < Count; ++Row)
                Band[Row] = Base + Stride * static_cast<size_t>(Top + Row);
            QuantizeBand(Band, Count, Bitmap.Width());
        }
    });
}

namespace {

// Rows First to Last - 1 of a picture of Width, written whole: the file's
// bytes from row First on, binarized, and white where the file does not
// reach, the padding of each row included. Reading goes through Buffer,
// ReadChunk bytes aligned to a page.
void FillRows(const TFileStream& Stream, uint8_t* Base, size_t Stride, int Width, int First, int Last, uint8_t* Buffer)
{
    const size_t RowBytes = static_cast<size_t>(Width) * 3;
    int64_t Offset = static_cast<int64_t>(RowBytes) * First;
    const int64_t End = std::min(Stream.Size(), static_cast<int64_t>(RowBytes) * Last);
    int Row = First;
    size_t Filled = 0;
    while (Offset < End) {
        const size_t Wanted = static_cast<size_t>(std::min<int64_t>(ReadChunk, End - Offset));
        const size_t Got = Stream.ReadAt(Offset, Buffer, Wanted);
        if (Got == 0)
            break;
        Offset += static_cast<int64_t>(Got);
        for (size_t Used = 0; Used < Got;) {
            uint8_t* Line = Base + Stride * static_cast<size_t>(Row);
            const size_t Piece = std::min(Got - Used, RowBytes - Filled);
            std::memcpy(Line + Filled, Buffer + Used, Piece);
            Used += Piece;
            Filled += Piece;
            if (Filled == RowBytes) {
                std::memset(Line + RowBytes, 0xFF, Stride - RowBytes);
                BinarizePixels(Line, Width);
                Filled = 0;
                ++Row;
            }
        }
    }
    // The last row the file reaches may be partly filled.
    if (Filled > 0) {
        uint8_t* Line = Base + Stride * static_cast<size_t>(Row++);
        std::memset(Line + Filled, 0xFF, Stride - Filled);
        BinarizePixels(Line, Width);
    }
    for (; Row < Last; ++Row)
        std::memset(Base + Stride * static_cast<size_t>(Row), 0xFF, Stride);
}

// A 24-bit bitmap of Picture's size whose bytes the caller writes, every one
// of them, on the threads that read the file.
TBitmap UnpaintedBitmapFor(const TFileStream& Stream, TPictureSize Picture)
{
    TBitmap Bitmap;
    Bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    try {
        Bitmap.SetSizeUnpainted(Picture.Width, Picture.Height);
    } catch (const EOutOfMemory& Error) {
        throw EOutOfMemory(FileErrorMessage(ConvertErrorFormat, Stream.FileName(), Error.Message()));
    }
    return Bitmap;
}

} // namespace

TBitmap BuildBitmapFromFile(TFileStream& Stream)
{
    const TPictureSize Picture = PictureSizeOf(Stream);
    TBitmap Bitmap = UnpaintedBitmapFor(Stream, Picture);
    if (Bitmap.Empty())
        return Bitmap;

    // File byte k lands in pixel k / 3, row by row. Ranges of rows are read
    // and binarized on several threads at once: the result is the same, and
    // a big picture's memory is first touched in parallel.
    uint8_t* const Base = Bitmap.ScanLine(0);
    const size_t Stride = Bitmap.RowStride();
    ParallelRanges(Picture.Height, RowsPerThread, [&](int First, int Last) {
        const TAlignedBytes Buffer = AllocatePageAligned(ReadChunk);
        if (!Buffer)
            throw EOutOfMemory(
                FileErrorMessage(ConvertErrorFormat, Stream.FileName(), "Not enough memory to read the file"));
        FillRows(Stream, Base, Stride, Picture.Width, First, Last, Buffer.get());
    });
    return Bitmap;
}

namespace {

// Copies each range's counts of black pixels into their rows of the grid.
class TGridSink final : public TPipelineSink {
public:
    TGridSink(TCellGrid& Grid, int BandsPerRange)
        : Cells(Grid)
        , PerRange(BandsPerRange)
    {
    }

    int RangeCount() const override { return (Cells.Rows() + PerRange - 1) / PerRange; }
    TBandSpan BandsOf(int Range) const override { return EvenBands(Range, PerRange, Cells.Rows()); }
    void Prepare(int, int) override { }
    void Work(int, const TPipelineRange& Range) override
    {
        const size_t Columns = static_cast<size_t>(Cells.Columns());
        for (int Band = Range.Bands.First; Band < Range.Bands.End; ++Band)
            std::memcpy(Cells.RowCounts(Band), Range.BandCells(Band), Columns);
    }
    void Use(const TPipelineRange&) override { }

private:
    TCellGrid& Cells;
    const int PerRange;
};

TCellGrid CellGridFor(const TFileStream& Stream, TPictureSize Picture)
{
    try {
        return TCellGrid(Picture.Width, Picture.Height);
    } catch (const EOutOfMemory& Error) {
        throw EOutOfMemory(FileErrorMessage(ConvertErrorFormat, Stream.FileName(), Error.Message()));
    }
}

} // namespace

TBitmap BuildMosaicFromFile(TFileStream& Stream, int Threads)
{
    const TPictureSize Picture = PictureSizeOf(Stream);
    TCellGrid Cells = CellGridFor(Stream, Picture);
    // The pipeline's threads read the ranges of bands and count their cells,
    // each range's counts copied into the grid where they belong.
    const int Count = Threads > 0 ? Threads : HeldPictureThreads();
    TPipeline Pipeline(&Stream, { .Threads = Count, .Cells = TCellForm::Counts });
    TGridSink Sink(Cells, BandsPerRangeFor(Picture, Count));
    Pipeline.Run(Sink);
    TBitmap Bitmap;
    Bitmap.AssignCells(std::move(Cells));
    return Bitmap;
}
