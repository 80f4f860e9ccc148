/*
 * Learns from libjpeg how it quantizes given blocks and how it lays out a stream. ProbeBlocks
 * tiles 8 x 8 blocks into a gray picture, has it compressed, then reads the stream back only as
 * far as its quantized coefficients and returns the luma ones in block order. ReadStreamLayout
 * walks such a stream up to its coded data and keeps the header bytes, the Huffman codes and the
 * place of the picture size. WriteHeaderFor copies that header for a picture of another size.
 * Failures come back as libjpeg message codes or false; only WriteHeaderFor throws them.
 */
#include "jpeg/internal/LibjpegProbe.h"

#include "jpeg/internal/Compressor.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

#include <jerror.h>

namespace Entropy {

// NotApplicable shares the last return with values outside the enumeration. Without a default
// case, a compiler can warn of a new fault that has no code here.
int FaultCode(TFault Fault)
{
    switch (Fault) {
    case TFault::Read:
        return JERR_FILE_READ;
    case TFault::Write:
        return JERR_FILE_WRITE;
    case TFault::Memory:
        return JERR_OUT_OF_MEMORY;
    case TFault::NotApplicable:
        break;
    }
    return JERR_NOT_COMPILED;
}

namespace {

// The blocks of a probe picture: Columns across, an even count of each, so
// that every block is a whole block of whole MCUs.
struct TProbeGrid {
    const uint8_t* Samples;
    size_t Count;
    // Must stay declared before Rows and Wide, whose initializers read it: members are initialized
    // in the order of their declaration.
    int Columns;
    int Rows;
    // Rows of three equal bytes a pixel, as the scanline path is fed.
    std::vector<uint8_t> Wide;

    // Five blocks give 6 columns and (10 / 6 + 1) & ~1 = 2 rows; 70 blocks give 32 columns and
    // (101 / 32 + 1) & ~1 = 4 rows. The rounding can leave places in the grid that no block fills.
    TProbeGrid(const uint8_t* Blocks, size_t Blocks_)
        : Samples(Blocks)
        , Count(Blocks_)
        , Columns(static_cast<int>(std::min<size_t>(32, (Blocks_ + 1) & ~size_t { 1 })))
        , Rows(static_cast<int>(
              ((Blocks_ + static_cast<size_t>(Columns) - 1) / static_cast<size_t>(Columns) + 1) & ~size_t { 1 }))
        , Wide(static_cast<size_t>(Columns) * 8 * 3 * LumaRowsPerCall)
    {
    }
    int Width() const { return 8 * Columns; }
    int Height() const { return 8 * Rows; }
};

// Wide is reused, so the pointers hold only until the next call, and Count may be at most
// LumaRowsPerCall. With 32 columns, the pixel at X 17, Y 9 lies in block 1 * 32 + 2 = 34, at
// sample 1 * 8 + 1 = 9. Places past the last block get zero samples.
bool SupplyProbeRows(void* Context, int First, int Count, const uint8_t** Rows)
{
    auto* Grid = static_cast<TProbeGrid*>(Context);
    const size_t RowBytes = static_cast<size_t>(Grid->Width()) * 3;
    for (int Row = 0; Row < Count; ++Row) {
        const int Y = First + Row;
        uint8_t* Wide = Grid->Wide.data() + RowBytes * static_cast<size_t>(Row);
        for (int X = 0; X < Grid->Width(); ++X) {
            const size_t Block = static_cast<size_t>(Y / 8 * Grid->Columns + X / 8);
            const uint8_t Sample
                = Block < Grid->Count ? Grid->Samples[64 * Block + static_cast<size_t>(Y % 8 * 8 + X % 8)] : 0;
            std::memset(Wide + 3 * static_cast<size_t>(X), Sample, 3);
        }
        Rows[Row] = Wide;
    }
    return true;
}

// True when every coefficient of component Index is zero: the chroma of a
// gray picture, which the block coder codes as such.
bool ComponentIsZero(jpeg_decompress_struct* Info, jvirt_barray_ptr Array, int Index)
{
    const jpeg_component_info& Component = Info->comp_info[Index];
    for (JDIMENSION Row = 0; Row < Component.height_in_blocks; ++Row) {
        JBLOCKARRAY Blocks = Info->mem->access_virt_barray(reinterpret_cast<j_common_ptr>(Info), Array, Row, 1, FALSE);
        for (JDIMENSION Column = 0; Column < Component.width_in_blocks; ++Column)
            if (std::any_of(Blocks[0][Column], Blocks[0][Column] + DCTSIZE2, [](JCOEF Value) { return Value != 0; }))
                return false;
    }
    return true;
}

// Reads the luma coefficients of Grid's blocks out of Stream. Returns 0 or
// libjpeg's message code; Plain tells whether the chroma is all zero.
int ReadCoefficients(jpeg_decompress_struct* Info, TErrorManager* Errors, const std::vector<uint8_t>* Stream,
    const TProbeGrid* Grid, int16_t* Coefficients, bool* Plain)
{
    // A libjpeg error jumps back here. The handler uses only the parameters, which are not changed
    // after setjmp and so keep their values across the jump.
    if (setjmp(Errors->Jump)) {
        jpeg_destroy_decompress(Info);
        return Errors->Base.msg_code;
    }
    jpeg_create_decompress(Info);
    jpeg_mem_src(Info, Stream->data(), static_cast<unsigned long>(Stream->size()));
    jpeg_read_header(Info, TRUE);
    // Gives the quantized coefficients as stored, without dequantization or inverse DCT. The
    // chroma arrays may be touched only once the component count is known to be 3, hence the order
    // of the tests below.
    jvirt_barray_ptr* Arrays = jpeg_read_coefficients(Info);
    const jpeg_component_info& Luma = Info->comp_info[0];
    *Plain = Info->num_components == 3 && Luma.width_in_blocks >= static_cast<JDIMENSION>(Grid->Columns)
        && Luma.height_in_blocks >= static_cast<JDIMENSION>(Grid->Rows) && ComponentIsZero(Info, Arrays[1], 1)
        && ComponentIsZero(Info, Arrays[2], 2);
    for (int Row = 0; *Plain && Row < Grid->Rows; ++Row) {
        JBLOCKARRAY Blocks = Info->mem->access_virt_barray(
            reinterpret_cast<j_common_ptr>(Info), Arrays[0], static_cast<JDIMENSION>(Row), 1, FALSE);
        for (int Column = 0; Column < Grid->Columns; ++Column) {
            const size_t Block = static_cast<size_t>(Row * Grid->Columns + Column);
            // Skips the filler places, so Coefficients needs room for just 64 * Count values.
            if (Block < Grid->Count)
                std::copy(Blocks[0][Column], Blocks[0][Column] + DCTSIZE2, Coefficients + 64 * Block);
        }
    }
    jpeg_finish_decompress(Info);
    jpeg_destroy_decompress(Info);
    return 0;
}

// One Huffman table of a DHT segment (T.81 B.2.4.2).
struct TTableBytes {
    bool Present = false;
    // Indexed by code length, 1 to 16; entry 0 stays unused.
    uint8_t Counts[17] = {};
    uint8_t Values[256] = {};
};

struct TParsedStream {
    // Indexed by class (0 DC, 1 AC) and destination.
    TTableBytes Tables[2][4];
    uint8_t ComponentIds[3] = {};
    // Offset in the stream of the frame's height, two bytes, which the width follows.
    size_t SizeAt = 0;
    bool Frame = false;
};

uint32_t Word16(const uint8_t* Bytes) { return static_cast<uint32_t>(Bytes[0]) << 8 | Bytes[1]; }

// At is the offset of Segment in the stream. The body is 6 bytes (precision, height, width,
// component count) and 3 for each component, so 15 for three; the height starts one byte in, after
// the precision.
bool ReadFrame(const uint8_t* Segment, size_t Length, size_t At, TParsedStream& Parsed)
{
    constexpr uint8_t Sampling[3] = { 0x22, 0x11, 0x11 };
    if (Length != 15 || Segment[0] != 8 || Segment[5] != 3)
        return false;
    for (int Index = 0; Index < 3; ++Index) {
        if (Segment[6 + 3 * Index + 1] != Sampling[Index])
            return false;
        Parsed.ComponentIds[Index] = Segment[6 + 3 * Index];
    }
    Parsed.SizeAt = At + 1;
    Parsed.Frame = true;
    return true;
}

// A segment may hold several tables, each a byte of class and destination, 16 counts and the
// values. The byte 0x11 selects AC table 1. A later table for the same place replaces the earlier
// one.
bool ReadTables(const uint8_t* Segment, size_t Length, TParsedStream& Parsed)
{
    for (size_t At = 0; At < Length;) {
        if (Length - At < 17 || (Segment[At] >> 4) > 1 || (Segment[At] & 15) > 3)
            return false;
        TTableBytes& Table = Parsed.Tables[Segment[At] >> 4][Segment[At] & 15];
        size_t Values = 0;
        for (int Bits = 1; Bits <= 16; ++Bits)
            Values += Table.Counts[Bits] = Segment[At + static_cast<size_t>(Bits)];
        // The values must fit both the 256-byte array and the rest of the segment. The subtraction
        // cannot wrap, as at least 17 bytes were found left above.
        if (Values > 256 || Length - At - 17 < Values)
            return false;
        std::memcpy(Table.Values, Segment + At + 17, Values);
        Table.Present = true;
        At += 17 + Values;
    }
    return true;
}

bool TakeCodes(const TTableBytes& Dc, const TTableBytes& Ac, TComponentCodes& Codes)
{
    return Dc.Present && Ac.Present && BuildCodes(Dc.Counts, Dc.Values, Codes.Dc)
        && BuildCodes(Ac.Counts, Ac.Values, Codes.Ac);
}

// The scan header: the three components in frame order, Cb and Cr with the
// same tables, the whole spectrum at once.
bool ReadScan(const uint8_t* Segment, size_t Length, const TParsedStream& Parsed, TPictureCodes& Codes)
{
    // Ten bytes are the component count, two bytes for each of three components and three for the
    // spectrum. The frame must come first, since its component ids are compared below.
    if (!Parsed.Frame || Length != 10 || Segment[0] != 3 || Segment[7] != 0 || Segment[8] != 63 || Segment[9] != 0)
        return false;
    for (int Index = 0; Index < 3; ++Index)
        if (Segment[1 + 2 * Index] != Parsed.ComponentIds[Index])
            return false;
    // These are the table selectors of Cb and Cr; they must agree because one Chroma entry serves
    // both.
    if (Segment[4] != Segment[6])
        return false;
    // The high half of a selector picks the DC table, the low half the AC table. Each half can
    // reach 15, but only 4 tables are kept, hence the bounds.
    const auto Tables = [&](int Index, TComponentCodes& Into) {
        const uint8_t Selectors = Segment[2 + 2 * Index];
        return (Selectors >> 4) < 4 && (Selectors & 15) < 4
            && TakeCodes(Parsed.Tables[0][Selectors >> 4], Parsed.Tables[1][Selectors & 15], Into);
    };
    return Tables(0, Codes.Luma) && Tables(1, Codes.Chroma);
}

} // namespace

// Coefficients must hold 64 * Count values. Stream, when not null, receives the probe's compressed
// bytes, which ReadStreamLayout can then take apart. Being noexcept, it reports a failed
// allocation as a code.
int ProbeBlocks(
    int Quality, const uint8_t* Samples, size_t Count, int16_t* Coefficients, std::vector<uint8_t>* Stream) noexcept
{
    try {
        TProbeGrid Grid(Samples, Count);
        std::vector<uint8_t> Own;
        std::vector<uint8_t>& Bytes = Stream ? *Stream : Own;
        const TJpegSettings Settings { Quality, false, false };
        if (const int Code = TryCompressRows(Settings, Grid.Width(), Grid.Height(), SupplyProbeRows, &Grid, Bytes))
            return Code;
        jpeg_decompress_struct Info {};
        TErrorManager Errors;
        SetUpErrors(Errors);
        Info.err = &Errors.Base;
        bool Plain = false;
        if (const int Code = ReadCoefficients(&Info, &Errors, &Bytes, &Grid, Coefficients, &Plain))
            return Code;
        return Plain ? 0 : FaultCode(TFault::NotApplicable);
    } catch (const std::bad_alloc&) {
        return FaultCode(TFault::Memory);
    }
}

// Only a true result leaves Layout complete: ReadScan may have stored some codes before it refuses
// the scan.
bool ReadStreamLayout(const std::vector<uint8_t>& Stream, TStreamLayout& Layout)
{
    const auto Parsed = std::make_unique<TParsedStream>();
    if (Stream.size() < 4 || Stream[0] != 0xFF || Stream[1] != 0xD8)
        return false;
    // At never passes the end of the stream, because each segment is checked to fit before At
    // moves, so the subtraction cannot wrap.
    for (size_t At = 2; Stream.size() - At >= 4 && Stream[At] == 0xFF;) {
        const uint8_t Marker = Stream[At + 1];
        const size_t Length = Word16(&Stream[At + 2]);
        // The length counts its own two bytes but not the marker's: a frame of length 17 has a
        // body of 15 and ends 19 bytes after At.
        if (Length < 2 || Stream.size() - At - 2 < Length)
            return false;
        const uint8_t* Segment = &Stream[At + 4];
        const size_t Body = Length - 2;
        const size_t End = At + 2 + Length;
        if (Marker == 0xC0 && !ReadFrame(Segment, Body, At + 4, *Parsed))
            return false;
        if (Marker == 0xC4 && !ReadTables(Segment, Body, *Parsed))
            return false;
        // Any other frame, arithmetic coding or restarts.
        if ((Marker > 0xC0 && Marker <= 0xCF && Marker != 0xC4) || Marker == 0xDD)
            return false;
        // The coded data starts right after this segment, so the header is everything before End.
        if (Marker == 0xDA) {
            if (!ReadScan(Segment, Body, *Parsed, Layout.Codes))
                return false;
            Layout.Header.assign(Stream.begin(), Stream.begin() + static_cast<std::ptrdiff_t>(End));
            Layout.SizeAt = Parsed->SizeAt;
            Layout.Codes.Prepare();
            return true;
        }
        At = End;
    }
    return false;
}

// Layout must come from a successful ReadStreamLayout. The limit keeps both sizes within 16 bits,
// stored high byte first: a height of 1080 becomes 0x04 0x38 and a width of 1920 becomes 0x07
// 0x80.
void WriteHeaderFor(const TStreamLayout& Layout, int Width, int Height, std::vector<uint8_t>& Header)
{
    if (Width > JPEG_MAX_DIMENSION || Height > JPEG_MAX_DIMENSION)
        ThrowJpegError(JERR_IMAGE_TOO_BIG);
    Header = Layout.Header;
    Header[Layout.SizeAt] = static_cast<uint8_t>(Height >> 8);
    Header[Layout.SizeAt + 1] = static_cast<uint8_t>(Height);
    Header[Layout.SizeAt + 2] = static_cast<uint8_t>(Width >> 8);
    Header[Layout.SizeAt + 3] = static_cast<uint8_t>(Width);
}

} // namespace Entropy
