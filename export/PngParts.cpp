#include "export/internal/PngParts.h"

#include "platform/Errors.h"

#include <algorithm>
#include <cstring>

namespace {

// Every setting that reaches zlib is fixed, so that the same mosaic always
// gives the same bytes. The rows of a band are all alike: filtered against
// the row above, nine of every ten become zeros, which run-length matching
// packs as tightly as the default matching does, several times faster.
constexpr int CompressionLevel = 6;
constexpr int CompressionStrategy = Z_RLE;
constexpr int MemoryLevel = 8;
// Negative: raw deflate, the zlib wrapper being written once for the whole
// stream.
constexpr int WindowBits = -15;
// Room past deflateBound for the sync flush that ends a part: an empty
// stored block and the bits up to a byte boundary (RFC 1951, 3.2.4).
constexpr size_t SyncFlushBytes = 16;

// The filter types of PNG's filter method 0 (PNG, 9.2).
constexpr uint8_t FilterNone = 0;
constexpr uint8_t FilterUp = 2;

// PNG's grey samples at bit depth 1: 0 black, 1 white.
constexpr uint8_t WhiteBit = 1;

} // namespace

int PartCount(int Bands) { return (Bands + BandsPerPart - 1) / BandsPerPart; }

TRowPacker::TRowPacker(int PixelWidth, TPictureFormat PngFormat)
    : Width(PixelWidth)
    , Format(PngFormat)
    , Row((static_cast<size_t>(PngWidth(PixelWidth, PngFormat)) + 7) / 8)
{
    for (unsigned Pattern = 0; Pattern < Quads.size(); ++Pattern) {
        Quads[Pattern].fill(0);
        for (int Pixel = 0; Pixel < CellsPerQuad * CellSize; ++Pixel)
            if (Pattern & (1u << (Pixel / CellSize)))
                Quads[Pattern][Pixel / 8] |= static_cast<uint8_t>(0x80u >> (Pixel % 8));
    }
}

int TRowPacker::PngWidth(int PixelWidth, TPictureFormat Format)
{
    return Format == TPictureFormat::PngCells ? (PixelWidth + CellSize - 1) / CellSize : PixelWidth;
}

const uint8_t* TRowPacker::Pack(const uint8_t* Tones)
{
    std::fill(Row.begin(), Row.end(), 0);
    if (Format == TPictureFormat::PngCells) {
        for (int Cell = 0; Cell < PngWidth(Width, Format); ++Cell)
            SetWhite(Cell, Tones[Cell]);
        return Row.data();
    }
    // Whole quads, five bytes at a time; then the rest.
    const int WholeQuads = Width / (CellsPerQuad * CellSize);
    for (int Quad = 0; Quad < WholeQuads; ++Quad) {
        const uint8_t* Cells = Tones + Quad * CellsPerQuad;
        unsigned Pattern = 0;
        for (int Cell = 0; Cell < CellsPerQuad; ++Cell)
            Pattern |= (Cells[Cell] != 0 ? 1u : 0u) << Cell;
        std::memcpy(Row.data() + static_cast<size_t>(Quad) * QuadBytes, Quads[Pattern].data(), QuadBytes);
    }
    for (int Pixel = WholeQuads * CellsPerQuad * CellSize; Pixel < Width; ++Pixel)
        SetWhite(Pixel, Tones[Pixel / CellSize]);
    return Row.data();
}

void TRowPacker::SetWhite(int Pixel, uint8_t Tone)
{
    if (Tone != 0)
        Row[static_cast<size_t>(Pixel) / 8] |= static_cast<uint8_t>(WhiteBit << (7 - Pixel % 8));
}

TPngPartCoder::TPngPartCoder(TPictureSize Size, TPictureFormat PngFormat, const std::string& Name)
    : Picture(Size)
    , Bands((Size.Height + CellSize - 1) / CellSize)
    , Format(PngFormat)
    , FileName(Name)
    , Packer(Size.Width, PngFormat)
    , Filtered((Packer.RowBytes() + 1) * (PngFormat == TPictureFormat::PngCells ? 1 : CellSize), 0)
    , Previous(Packer.RowBytes(), 0)
{
    // Every row of a band but its first repeats the row above: filtered
    // with Up, it is all zeros.
    for (size_t Row = 0; Row < Filtered.size(); Row += Packer.RowBytes() + 1)
        Filtered[Row] = FilterUp;
    const int Result
        = deflateInit2(&Stream, CompressionLevel, Z_DEFLATED, WindowBits, MemoryLevel, CompressionStrategy);
    if (Result != Z_OK)
        throw EOutOfMemory(FileErrorMessage(ConvertErrorFormat, FileName, "Out of memory"));
    Started = true;
}

TPngPartCoder::~TPngPartCoder()
{
    if (Started)
        deflateEnd(&Stream);
}

int TPngPartCoder::RowsOfBand(int Band) const
{
    if (Format == TPictureFormat::PngCells)
        return 1;
    return std::min(CellSize, Picture.Height - Band * CellSize);
}

// Fills Filtered with the band's rows and returns their bytes. The first row
// of a part is filtered with None, so that no part needs another's rows;
// every other row with Up (PNG, 9.4).
size_t TPngPartCoder::FilterBand(const uint8_t* Tones, int Band, bool FirstOfPart)
{
    const uint8_t* Row = Packer.Pack(Tones);
    const size_t RowBytes = Packer.RowBytes();
    uint8_t* Out = Filtered.data() + 1;
    Filtered[0] = FirstOfPart ? FilterNone : FilterUp;
    if (FirstOfPart)
        std::memcpy(Out, Row, RowBytes);
    else
        for (size_t At = 0; At < RowBytes; ++At)
            Out[At] = static_cast<uint8_t>(Row[At] - Previous[At]);
    std::memcpy(Previous.data(), Row, RowBytes);
    return static_cast<size_t>(RowsOfBand(Band)) * (RowBytes + 1);
}

// The output always has room for all of the part (deflateBound), so that
// one call takes all of the input.
void TPngPartCoder::Deflate(const uint8_t* Bytes, size_t Count, int Flush)
{
    Stream.next_in = const_cast<Bytef*>(Bytes);
    Stream.avail_in = static_cast<uInt>(Count);
    const int Result = deflate(&Stream, Flush);
    const bool Ended = Flush == Z_FINISH ? Result == Z_STREAM_END : Result == Z_OK || Result == Z_BUF_ERROR;
    if (!Ended || Stream.avail_in != 0 || Stream.avail_out == 0)
        throw EPNG(FileErrorMessage(PngErrorFormat, FileName, "The compressor failed."));
}

void TPngPartCoder::Code(const TPipelineRange& Range, TCodedPart& Out)
{
    const int First = Range.Bands.First;
    const int Last = Range.Bands.End;
    size_t Raw = 0;
    for (int Band = First; Band < Last; ++Band)
        Raw += static_cast<size_t>(RowsOfBand(Band)) * (Packer.RowBytes() + 1);
    const size_t Bound = deflateBound(&Stream, static_cast<uLong>(Raw)) + SyncFlushBytes;
    if (Out.Capacity < Bound) {
        Out.Bytes = std::make_unique_for_overwrite<uint8_t[]>(Bound);
        Out.Capacity = Bound;
    }
    deflateReset(&Stream);
    Stream.next_out = Out.Bytes.get();
    Stream.avail_out = static_cast<uInt>(Bound);
    Out.Adler = static_cast<uint32_t>(adler32(0, nullptr, 0));
    Out.RawBytes = Raw;
    for (int Band = First; Band < Last; ++Band) {
        const size_t Bytes = FilterBand(Range.BandCells(Band), Band, Band == First);
        Out.Adler = static_cast<uint32_t>(adler32(Out.Adler, Filtered.data(), static_cast<uInt>(Bytes)));
        Deflate(Filtered.data(), Bytes, Z_NO_FLUSH);
    }
    Deflate(nullptr, 0, Last == Bands ? Z_FINISH : Z_SYNC_FLUSH);
    Out.Size = Bound - Stream.avail_out;
}
