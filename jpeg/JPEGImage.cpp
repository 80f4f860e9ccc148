#include "JPEGImage.h"

#include "platform/Errors.h"
#include "platform/SafeFile.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

// The fast encoder reaches into the library's forward DCT, whose interface is
// internal; it is built only for the versions whose internals it was checked
// against, and every other build keeps the scanline path.
#if __has_include(<jpegint.h>) && JPEG_LIB_VERSION == 62 && defined(LIBJPEG_TURBO_VERSION_NUMBER) &&            \
    LIBJPEG_TURBO_VERSION_NUMBER >= 2000000 && LIBJPEG_TURBO_VERSION_NUMBER < 3000000
#define DRAVIK_FAST_ENCODER 1
extern "C" {
#include <jpegint.h>
}
#endif

namespace {

// The error manager: error_exit records the code and jumps back to the
// setjmp of the function that started the library call. Those functions own
// nothing with a destructor, so no C++ object is skipped by the jump.
struct TErrorManager {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
};

[[noreturn]] void JumpOnError(j_common_ptr Info)
{
    auto* Manager = reinterpret_cast<TErrorManager*>(Info->err);
    std::longjmp(Manager->Jump, 1);
}

void IgnoreMessage(j_common_ptr) {}

void SetUpErrors(TErrorManager& Manager)
{
    jpeg_std_error(&Manager.Base);
    Manager.Base.error_exit = JumpOnError;
    Manager.Base.output_message = IgnoreMessage;
}

[[noreturn]] void ThrowJpegError(int Code)
{
    char Text[64];
    std::snprintf(Text, sizeof Text, "JPEG error #%d", Code);
    throw EJPEG(Text);
}

// A destination that appends to a std::vector. Growing may fail; the failure
// is turned into a library error outside the catch block, so the jump never
// leaves a handler.
struct TVectorDestination {
    jpeg_destination_mgr Base;
    std::vector<uint8_t>* Output;
};

constexpr size_t InitialOutput = size_t{64} << 10;

bool Grow(std::vector<uint8_t>& Output, size_t Size) noexcept
{
    try {
        Output.resize(Size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void InitDestination(j_compress_ptr Info)
{
    auto* Destination = reinterpret_cast<TVectorDestination*>(Info->dest);
    if (!Grow(*Destination->Output, InitialOutput))
        ERREXIT1(Info, JERR_OUT_OF_MEMORY, 0);
    Destination->Base.next_output_byte = Destination->Output->data();
    Destination->Base.free_in_buffer = Destination->Output->size();
}

boolean EmptyOutputBuffer(j_compress_ptr Info)
{
    auto* Destination = reinterpret_cast<TVectorDestination*>(Info->dest);
    const size_t Used = Destination->Output->size();
    if (!Grow(*Destination->Output, Used * 2))
        ERREXIT1(Info, JERR_OUT_OF_MEMORY, 0);
    Destination->Base.next_output_byte = Destination->Output->data() + Used;
    Destination->Base.free_in_buffer = Destination->Output->size() - Used;
    return TRUE;
}

void TermDestination(j_compress_ptr Info)
{
    auto* Destination = reinterpret_cast<TVectorDestination*>(Info->dest);
    Destination->Output->resize(Destination->Output->size() - Destination->Base.free_in_buffer);
}

struct TCompressJob {
    const TJpegSettings* Settings;
    int Width;
    int Height;
    TRowSupplier Supply;
    void* Context;
};

constexpr int RowsPerCall = 16;

// The settings every compression starts from: the library's defaults (JFIF,
// 2x2 luma sampling, Annex K tables), the quality forced to baseline tables,
// and the floating-point DCT. Called inside a compressor's setjmp.
void ApplyFixedSettings(jpeg_compress_struct* Info, int Width, int Height, J_COLOR_SPACE Space, int Quality)
{
    Info->image_width = static_cast<JDIMENSION>(Width);
    Info->image_height = static_cast<JDIMENSION>(Height);
    Info->input_components = 3;
    Info->in_color_space = Space;
    jpeg_set_defaults(Info);
    jpeg_set_quality(Info, Quality, TRUE);
    Info->dct_method = JDCT_FLOAT;
}

// Returns 0 on success or libjpeg's message code.
int RunCompressor(jpeg_compress_struct* Info, TErrorManager* Errors, jpeg_destination_mgr* Destination,
                  const TCompressJob* Job)
{
    if (setjmp(Errors->Jump)) {
        jpeg_destroy_compress(Info);
        return Errors->Base.msg_code;
    }
    jpeg_create_compress(Info);
    Info->dest = Destination;

    ApplyFixedSettings(Info, Job->Width, Job->Height, JCS_EXT_BGR, Job->Settings->Quality);
    if (Job->Settings->Grayscale)
        jpeg_set_colorspace(Info, JCS_GRAYSCALE);
    if (Job->Settings->Progressive)
        jpeg_simple_progression(Info);

    jpeg_start_compress(Info, TRUE);
    const uint8_t* Rows[RowsPerCall];
    while (Info->next_scanline < Info->image_height) {
        const int First = static_cast<int>(Info->next_scanline);
        const int Count = std::min(RowsPerCall, Job->Height - First);
        if (!Job->Supply(Job->Context, First, Count, Rows))
            ERREXIT(Info, JERR_FILE_READ);
        // The library takes non-const rows but only reads them.
        jpeg_write_scanlines(Info, const_cast<JSAMPARRAY>(Rows), static_cast<JDIMENSION>(Count));
    }
    jpeg_finish_compress(Info);
    jpeg_destroy_compress(Info);
    return 0;
}

bool SupplyBitmapRows(void* Context, int First, int Count, const uint8_t** Rows)
{
    const auto* Bitmap = static_cast<const TBitmap*>(Context);
    for (int Row = 0; Row < Count; ++Row)
        Rows[Row] = Bitmap->ScanLine(First + Row);
    return true;
}

// The largest picture the decoder accepts; far above any banner.
constexpr JDIMENSION MaxDecodeSide = 16384;

// Reads the header and starts decompression; returns 0 or libjpeg's code.
int StartDecompressor(jpeg_decompress_struct* Info, TErrorManager* Errors, const uint8_t* Bytes, size_t Size)
{
    if (setjmp(Errors->Jump)) {
        jpeg_destroy_decompress(Info);
        return Errors->Base.msg_code;
    }
    jpeg_create_decompress(Info);
    jpeg_mem_src(Info, Bytes, static_cast<unsigned long>(Size));
    jpeg_read_header(Info, TRUE);
    Info->out_color_space = JCS_EXT_BGR;
    if (Info->image_width > MaxDecodeSide || Info->image_height > MaxDecodeSide)
        ERREXIT(Info, JERR_IMAGE_TOO_BIG);
    jpeg_start_decompress(Info);
    return 0;
}

// Decodes every row into Rows and destroys the decompressor.
int FinishDecompressor(jpeg_decompress_struct* Info, TErrorManager* Errors, uint8_t** Rows)
{
    if (setjmp(Errors->Jump)) {
        jpeg_destroy_decompress(Info);
        return Errors->Base.msg_code;
    }
    while (Info->output_scanline < Info->output_height)
        jpeg_read_scanlines(Info, Rows + Info->output_scanline, Info->output_height - Info->output_scanline);
    jpeg_finish_decompress(Info);
    jpeg_destroy_decompress(Info);
    return 0;
}

// A destination that hands the stream to a TByteWriter through a buffer of
// its own.
struct TWriterDestination {
    jpeg_destination_mgr Base;
    TByteWriter Write;
    void* Context;
    uint8_t* Buffer;
    size_t Size;
};

constexpr size_t WriterBufferBytes = size_t{64} << 10;

void InitWriterDestination(j_compress_ptr Info)
{
    auto* Destination = reinterpret_cast<TWriterDestination*>(Info->dest);
    Destination->Base.next_output_byte = Destination->Buffer;
    Destination->Base.free_in_buffer = Destination->Size;
}

boolean EmptyWriterBuffer(j_compress_ptr Info)
{
    auto* Destination = reinterpret_cast<TWriterDestination*>(Info->dest);
    if (!Destination->Write(Destination->Context, Destination->Buffer, Destination->Size))
        ERREXIT(Info, JERR_FILE_WRITE);
    Destination->Base.next_output_byte = Destination->Buffer;
    Destination->Base.free_in_buffer = Destination->Size;
    return TRUE;
}

void TermWriterDestination(j_compress_ptr Info)
{
    auto* Destination = reinterpret_cast<TWriterDestination*>(Info->dest);
    const size_t Used = Destination->Size - Destination->Base.free_in_buffer;
    if (Used > 0 && !Destination->Write(Destination->Context, Destination->Buffer, Used))
        ERREXIT(Info, JERR_FILE_WRITE);
}

constexpr int LumaRowsPerCall = 16;

// The reference path's supplier: luma rows widened to three equal channels.
struct TWideningSupplier {
    TRowSupplier Supply;
    void* Context;
    int Width;
    uint8_t* Buffer;
};

bool SupplyWidenedRows(void* Context, int First, int Count, const uint8_t** Rows)
{
    auto* Widening = static_cast<TWideningSupplier*>(Context);
    const uint8_t* Luma[LumaRowsPerCall];
    if (!Widening->Supply(Widening->Context, First, Count, Luma))
        return false;
    const size_t RowBytes = static_cast<size_t>(Widening->Width) * 3;
    for (int Row = 0; Row < Count; ++Row) {
        uint8_t* Wide = Widening->Buffer + static_cast<size_t>(Row) * RowBytes;
        const uint8_t* Source = Luma[Row];
        for (int X = 0; X < Widening->Width; ++X) {
            Wide[3 * X] = Source[X];
            Wide[3 * X + 1] = Source[X];
            Wide[3 * X + 2] = Source[X];
        }
        Rows[Row] = Wide;
    }
    return true;
}

#ifdef DRAVIK_FAST_ENCODER

using TForwardDct = void (*)(j_compress_ptr, jpeg_component_info*, JSAMPARRAY, JBLOCKROW, JDIMENSION, JDIMENSION,
                             JDIMENSION);

// The quantized coefficients of the blocks seen so far, keyed by their
// samples. A block whose samples are all 0 or 255 is keyed by one bit per
// sample, a block of one value throughout by that value; any other block is
// computed every time. Coefficients depend on the samples and the component's
// quantization table only, so a hit gives exactly what the DCT would.
struct TBlockCache {
    static constexpr size_t Slots = 4096;
    static constexpr size_t MaxEntries = Slots / 2;
    // The entry each quantization table's last block found: neighbouring
    // blocks of a mosaic are often alike, and are then copied at once.
    struct TRecent {
        uint32_t Tag = 0;
        uint64_t Mask = 0;
        const JBLOCK* Coefficients = nullptr;
    };
    TForwardDct Original = nullptr;
    size_t Used = 0;
    TRecent Recent[NUM_QUANT_TBLS];
    // The slots of the hash table; 0 marks a free one, and only the tags
    // are cleared for each picture.
    uint32_t Tags[Slots];
    uint64_t Masks[Slots];
    uint16_t EntryOf[Slots];
    // The coefficients in the order they were found, so that the few
    // hundred a mosaic has lie together in a few pages.
    JBLOCK Entries[MaxEntries];

    void Clear()
    {
        Original = nullptr;
        Used = 0;
        std::fill(std::begin(Recent), std::end(Recent), TRecent{});
        std::fill(std::begin(Tags), std::end(Tags), 0);
    }
};

// One cache per thread, kept between pictures: a batch converts many files
// on each thread, and a fresh block for each would cost page faults on every
// file.
TBlockCache& ThreadBlockCache()
{
    thread_local const std::unique_ptr<TBlockCache> Cache(new TBlockCache);
    Cache->Clear();
    return *Cache;
}

constexpr uint64_t HighBits = 0x8080808080808080ULL;
constexpr uint64_t LowBits = 0x0101010101010101ULL;

enum class TBlockKind : uint32_t { TwoTone = 0, Uniform = 1 };

// Sets Mask and Kind for the 8 x 8 block at Col of Rows[0..7]; false when the
// block is neither two-tone nor uniform. A row given by the same pointer as
// the one above it is the same row, and is looked at only once: a mosaic's
// rows repeat through each band, and the chroma is one row throughout.
bool KeyOfBlock(const JSAMPROW* Rows, JDIMENSION Col, uint64_t& Mask, TBlockKind& Kind)
{
    uint64_t Line = 0;
    uint64_t LineBits = 0;
    bool TwoTone = true;
    bool Uniform = true;
    uint64_t First = 0;
    uint64_t Bits = 0;
    for (int Row = 0; Row < DCTSIZE; ++Row) {
        if (Row == 0 || Rows[Row] != Rows[Row - 1]) {
            std::memcpy(&Line, Rows[Row] + Col, sizeof Line);
            if (Row == 0)
                First = (Line & 0xFF) * LowBits;
            const uint64_t Ones = (Line & HighBits) >> 7;
            TwoTone = TwoTone && Line == Ones * 0xFF;
            Uniform = Uniform && Line == First;
            if (!TwoTone && !Uniform)
                return false;
            LineBits = (Ones * 0x0102040810204080ULL) >> 56;
        }
        Bits |= LineBits << (8 * Row);
    }
    if (TwoTone) {
        Mask = Bits;
        Kind = TBlockKind::TwoTone;
    } else {
        Mask = First & 0xFF;
        Kind = TBlockKind::Uniform;
    }
    return true;
}

void CachedForwardDct(j_compress_ptr Info, jpeg_component_info* Component, JSAMPARRAY Samples, JBLOCKROW Blocks,
                      JDIMENSION StartRow, JDIMENSION StartCol, JDIMENSION BlockCount)
{
    auto* Cache = static_cast<TBlockCache*>(Info->client_data);
    const JSAMPROW* Rows = Samples + StartRow;
    for (JDIMENSION Block = 0; Block < BlockCount; ++Block) {
        const JDIMENSION Col = StartCol + Block * DCTSIZE;
        uint64_t Mask = 0;
        TBlockKind Kind{};
        if (!KeyOfBlock(Rows, Col, Mask, Kind)) {
            Cache->Original(Info, Component, Samples, Blocks + Block, StartRow, Col, 1);
            continue;
        }
        const uint32_t Tag = 1 + (static_cast<uint32_t>(Component->quant_tbl_no) << 1 | static_cast<uint32_t>(Kind));
        TBlockCache::TRecent& Recent = Cache->Recent[Component->quant_tbl_no];
        if (Recent.Tag == Tag && Recent.Mask == Mask) {
            std::memcpy(Blocks[Block], Recent.Coefficients, sizeof(JBLOCK));
            continue;
        }
        size_t Slot = static_cast<size_t>(((Mask ^ Tag) * 0x9E3779B97F4A7C15ULL) >> 52) & (TBlockCache::Slots - 1);
        for (;; Slot = (Slot + 1) & (TBlockCache::Slots - 1)) {
            if (Cache->Tags[Slot] == Tag && Cache->Masks[Slot] == Mask) {
                const JBLOCK& Found = Cache->Entries[Cache->EntryOf[Slot]];
                std::memcpy(Blocks[Block], Found, sizeof(JBLOCK));
                Recent = {Tag, Mask, &Found};
                break;
            }
            if (Cache->Tags[Slot] == 0) {
                Cache->Original(Info, Component, Samples, Blocks + Block, StartRow, Col, 1);
                if (Cache->Used < TBlockCache::MaxEntries) {
                    JBLOCK& Entry = Cache->Entries[Cache->Used];
                    Cache->Tags[Slot] = Tag;
                    Cache->Masks[Slot] = Mask;
                    Cache->EntryOf[Slot] = static_cast<uint16_t>(Cache->Used);
                    std::memcpy(Entry, Blocks[Block], sizeof(JBLOCK));
                    ++Cache->Used;
                    Recent = {Tag, Mask, &Entry};
                }
                break;
            }
        }
    }
}

struct TRawJob {
    const TJpegSettings* Settings;
    int Width;
    int Height;
    TRowSupplier Supply;
    void* Context;
    JSAMPROW Chroma;
    TBlockCache* Cache;
};

// The fast path: the luma plane and constant chroma as raw data, the forward
// DCT behind the block cache. Rows past the bottom repeat the last row, as
// the library's own edge expansion does for scanlines; the supplier repeats
// the last pixel of each row. Returns 0 or libjpeg's message code.
int RunRawCompressor(jpeg_compress_struct* Info, TErrorManager* Errors, jpeg_destination_mgr* Destination,
                     const TRawJob* Job)
{
    if (setjmp(Errors->Jump)) {
        jpeg_destroy_compress(Info);
        return Errors->Base.msg_code;
    }
    jpeg_create_compress(Info);
    Info->dest = Destination;

    ApplyFixedSettings(Info, Job->Width, Job->Height, JCS_YCbCr, Job->Settings->Quality);
    Info->raw_data_in = TRUE;

    jpeg_start_compress(Info, TRUE);
    Job->Cache->Original = Info->fdct->forward_DCT;
    Info->client_data = Job->Cache;
    Info->fdct->forward_DCT = CachedForwardDct;

    const uint8_t* Luma[LumaRowsPerCall];
    JSAMPROW LumaRows[LumaRowsPerCall];
    JSAMPROW ChromaRows[DCTSIZE];
    std::fill(std::begin(ChromaRows), std::end(ChromaRows), Job->Chroma);
    JSAMPARRAY Planes[3] = {LumaRows, ChromaRows, ChromaRows};
    while (Info->next_scanline < Info->image_height) {
        const int First = static_cast<int>(Info->next_scanline);
        const int Count = std::min(LumaRowsPerCall, Job->Height - First);
        if (!Job->Supply(Job->Context, First, Count, Luma))
            ERREXIT(Info, JERR_FILE_READ);
        // The library takes non-const rows but only reads them.
        for (int Row = 0; Row < LumaRowsPerCall; ++Row)
            LumaRows[Row] = const_cast<JSAMPROW>(Luma[std::min(Row, Count - 1)]);
        jpeg_write_raw_data(Info, Planes, LumaRowsPerCall);
    }
    jpeg_finish_compress(Info);
    jpeg_destroy_compress(Info);
    return 0;
}

#endif

// True when every pixel of a row has its three bytes equal, so that its luma
// is its first byte and its chroma is constant. Neighbouring bytes are
// compared in runs of 48 (16 pixels), which the compiler vectorizes.
bool RowIsGray(const uint8_t* Line, size_t RowBytes)
{
    constexpr size_t Run = 48;
    struct TPattern {
        uint8_t Mask[Run];
    };
    static constexpr TPattern Pattern = [] {
        TPattern Made{};
        for (size_t Byte = 0; Byte < Run; ++Byte)
            Made.Mask[Byte] = Byte % 3 == 2 ? 0 : 0xFF;
        return Made;
    }();
    uint8_t Difference = 0;
    size_t Byte = 0;
    for (; Byte + Run < RowBytes; Byte += Run)
        for (size_t Index = 0; Index < Run; ++Index)
            Difference |= static_cast<uint8_t>((Line[Byte + Index] ^ Line[Byte + Index + 1]) & Pattern.Mask[Index]);
    for (; Byte + 1 < RowBytes; ++Byte)
        if (Byte % 3 != 2)
            Difference |= Line[Byte] ^ Line[Byte + 1];
    return Difference == 0;
}

__attribute__((target_clones("avx2", "default"))) void TakeFirstBytes(const uint8_t* __restrict Pixels, int Width,
                                                                      uint8_t* __restrict Luma)
{
    for (int X = 0; X < Width; ++X)
        Luma[X] = Pixels[static_cast<size_t>(X) * 3];
}

// A gray bitmap's luma, one byte a pixel, each row padded as CompressLuma asks.
struct TLumaPlane {
    size_t RowBytes = 0;
    std::unique_ptr<uint8_t[]> Bytes;
};

// Rows each thread takes at the least when the luma is gathered.
constexpr int RowsPerLumaThread = 256;

// Gathers the bitmap's luma into Plane when every pixel is gray; false when
// a pixel is not, or when the plane cannot be held.
bool TakeGrayPlane(const TBitmap& Bitmap, TLumaPlane& Plane)
{
    const int Width = Bitmap.Width();
    Plane.RowBytes = LumaRowBytes(Width);
    Plane.Bytes.reset(new (std::nothrow) uint8_t[Plane.RowBytes * static_cast<size_t>(Bitmap.Height())]);
    if (!Plane.Bytes)
        return false;
    std::atomic<bool> Gray = true;
    ParallelRanges(Bitmap.Height(), RowsPerLumaThread, [&](int First, int Last) {
        for (int Row = First; Row < Last && Gray.load(std::memory_order_relaxed); ++Row) {
            const uint8_t* Line = Bitmap.ScanLine(Row);
            if (!RowIsGray(Line, static_cast<size_t>(Width) * 3)) {
                Gray = false;
                return;
            }
            uint8_t* Target = Plane.Bytes.get() + Plane.RowBytes * static_cast<size_t>(Row);
            TakeFirstBytes(Line, Width, Target);
            std::memset(Target + Width, Target[Width - 1], Plane.RowBytes - static_cast<size_t>(Width));
        }
    });
    return Gray;
}

bool SupplyPlaneRows(void* Context, int First, int Count, const uint8_t** Rows)
{
    const auto* Plane = static_cast<const TLumaPlane*>(Context);
    for (int Row = 0; Row < Count; ++Row)
        Rows[Row] = Plane->Bytes.get() + Plane->RowBytes * static_cast<size_t>(First + Row);
    return true;
}

bool AppendToVector(void* Context, const uint8_t* Bytes, size_t Count)
{
    auto* Output = static_cast<std::vector<uint8_t>*>(Context);
    try {
        Output->insert(Output->end(), Bytes, Bytes + Count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace

void CompressRows(const TJpegSettings& Settings, int Width, int Height, TRowSupplier Supply, void* Context,
                  std::vector<uint8_t>& Output)
{
    Output.clear();
    if (Width <= 0 || Height <= 0)
        return;
    jpeg_compress_struct Info{};
    TErrorManager Errors;
    SetUpErrors(Errors);
    Info.err = &Errors.Base;
    TVectorDestination Destination{};
    Destination.Base.init_destination = InitDestination;
    Destination.Base.empty_output_buffer = EmptyOutputBuffer;
    Destination.Base.term_destination = TermDestination;
    Destination.Output = &Output;
    const TCompressJob Job{&Settings, Width, Height, Supply, Context};
    if (const int Code = RunCompressor(&Info, &Errors, &Destination.Base, &Job)) {
        Output.clear();
        ThrowJpegError(Code);
    }
}

void TJPEGImage::Assign(const TBitmap& Bitmap)
{
    Source = Bitmap;
    Compressed.clear();
    HasCompressed = false;
}

void TJPEGImage::SetCompressionQuality(int Value)
{
    Quality = std::clamp(Value, 1, 100);
}

void TJPEGImage::Compress()
{
    const TJpegSettings Settings{Quality, Grayscale, Progressive};
    // A gray picture, such as every mosaic, takes the luma encoder: the same
    // bytes, in a fraction of the time.
    TLumaPlane Plane;
    if (!Source.Empty() && FastEncoderAvailable() && TakeGrayPlane(Source, Plane)) {
        Compressed.clear();
        try {
            CompressLuma(Settings, Source.Width(), Source.Height(), SupplyPlaneRows, &Plane, AppendToVector, &Compressed);
        } catch (...) {
            Compressed.clear();
            throw;
        }
    } else {
        CompressRows(Settings, Source.Width(), Source.Height(), SupplyBitmapRows, &Source, Compressed);
    }
    HasCompressed = true;
}

void TJPEGImage::SaveToFile(const std::string& FileName)
{
    if (!HasCompressed)
        Compress();
    WriteFileReplacing(FileName, Compressed.data(), Compressed.size());
}

void TJPEGImage::LoadFromMemory(const void* Bytes, size_t Size)
{
    const auto* First = static_cast<const uint8_t*>(Bytes);
    Compressed.assign(First, First + Size);
    HasCompressed = true;
    Source = TBitmap();
}

TBitmap TJPEGImage::Bitmap() const
{
    if (!Source.Empty() || Compressed.empty())
        return Source;

    jpeg_decompress_struct Info{};
    TErrorManager Errors;
    SetUpErrors(Errors);
    Info.err = &Errors.Base;
    if (const int Code = StartDecompressor(&Info, &Errors, Compressed.data(), Compressed.size()))
        ThrowJpegError(Code);

    TBitmap Picture;
    std::vector<uint8_t*> Rows;
    try {
        Picture.SetSize(static_cast<int>(Info.output_width), static_cast<int>(Info.output_height));
        Rows.resize(Info.output_height);
    } catch (...) {
        jpeg_destroy_decompress(&Info);
        throw;
    }
    for (int Row = 0; Row < Picture.Height(); ++Row)
        Rows[static_cast<size_t>(Row)] = Picture.ScanLine(Row);
    if (const int Code = FinishDecompressor(&Info, &Errors, Rows.data()))
        ThrowJpegError(Code);
    return Picture;
}

bool FastEncoderAvailable()
{
#ifdef DRAVIK_FAST_ENCODER
    return true;
#else
    return false;
#endif
}

size_t LumaRowBytes(int Width)
{
    return (static_cast<size_t>(std::max(Width, 0)) + 15) & ~size_t{15};
}

void CompressLuma(const TJpegSettings& Settings, int Width, int Height, TRowSupplier Supply, void* SupplyContext,
                  TByteWriter Write, void* WriteContext, TLumaEncoder Encoder)
{
    if (Width <= 0 || Height <= 0)
        return;
    std::vector<uint8_t> Output(WriterBufferBytes);
    TWriterDestination Destination{};
    Destination.Base.init_destination = InitWriterDestination;
    Destination.Base.empty_output_buffer = EmptyWriterBuffer;
    Destination.Base.term_destination = TermWriterDestination;
    Destination.Write = Write;
    Destination.Context = WriteContext;
    Destination.Buffer = Output.data();
    Destination.Size = Output.size();

    jpeg_compress_struct Info{};
    TErrorManager Errors;
    SetUpErrors(Errors);
    Info.err = &Errors.Base;

    const bool Plain = !Settings.Grayscale && !Settings.Progressive;
#ifdef DRAVIK_FAST_ENCODER
    if (Encoder == TLumaEncoder::Fast && Plain) {
        const std::vector<uint8_t> Chroma(LumaRowBytes(Width) / 2, 128);
        const TRawJob Job{&Settings, Width, Height, Supply, SupplyContext, const_cast<JSAMPROW>(Chroma.data()),
                          &ThreadBlockCache()};
        if (const int Code = RunRawCompressor(&Info, &Errors, &Destination.Base, &Job))
            ThrowJpegError(Code);
        return;
    }
#else
    (void)Encoder;
    (void)Plain;
#endif
    std::vector<uint8_t> Wide(static_cast<size_t>(Width) * 3 * LumaRowsPerCall);
    TWideningSupplier Widening{Supply, SupplyContext, Width, Wide.data()};
    const TCompressJob Job{&Settings, Width, Height, SupplyWidenedRows, &Widening};
    if (const int Code = RunCompressor(&Info, &Errors, &Destination.Base, &Job))
        ThrowJpegError(Code);
}
