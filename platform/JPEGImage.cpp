/*
 * Encodes pixel rows to JPEG in memory and decodes them back through libjpeg, turning the
 * library's errors into EJPEG. CompressRows sets up the error manager and a destination that grows
 * a vector, then RunCompressor pulls rows from a supplier callback until the picture is done.
 * TJPEGImage holds a bitmap, a compressed stream or both: saving encodes only when no stream is
 * held, and Bitmap decodes only when no pixels are. Decoding is split into a start and a finish,
 * so that C++ allocations happen between the two and outside any function that may be jumped into.
 */
#include "JPEGImage.h"

#include "Errors.h"
#include "SafeFile.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// The error manager: error_exit records the code and jumps back to the
// setjmp of the function that started the library call. Those functions own
// nothing with a destructor, so no C++ object is skipped by the jump.
struct TErrorManager {
    // Must stay the first member: JumpOnError casts the library's pointer to Base back to the
    // whole TErrorManager.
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
    // The library's own handler would end the process, and its message output would go to stderr.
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
    // First for the same reason as in TErrorManager: the callbacks cast Info->dest back to this
    // struct.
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
    // ERREXIT1 does not return, so the pointers below are set only after the buffer has grown.
    if (!Grow(*Destination->Output, InitialOutput))
        ERREXIT1(Info, JERR_OUT_OF_MEMORY, 0);
    Destination->Base.next_output_byte = Destination->Output->data();
    Destination->Base.free_in_buffer = Destination->Output->size();
}

// The library calls this when the buffer is full, so all of it counts as used. Doubling 65536
// bytes gives 131072, and writing goes on at offset 65536 with 65536 free. The pointer is taken
// anew because resizing may move the vector's storage.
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
    // Cuts off the unwritten tail: a buffer of 131072 bytes with 31072 free ends as a stream of
    // 100000.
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

// Returns 0 on success or libjpeg's message code.
int RunCompressor(jpeg_compress_struct* Info, TErrorManager* Errors, TVectorDestination* Destination,
                  const TCompressJob* Job)
{
    // Each library error below lands here with a nonzero result. Info arrives zeroed, so
    // destroying it is harmless even if creating it failed.
    if (setjmp(Errors->Jump)) {
        jpeg_destroy_compress(Info);
        return Errors->Base.msg_code;
    }
    jpeg_create_compress(Info);
    Info->dest = &Destination->Base;

    Info->image_width = static_cast<JDIMENSION>(Job->Width);
    Info->image_height = static_cast<JDIMENSION>(Job->Height);
    Info->input_components = 3;
    Info->in_color_space = JCS_EXT_BGR;
    // Needs in_color_space set beforehand, and overwrites the other settings, so quality, DCT
    // method and colour space have to follow it.
    jpeg_set_defaults(Info);
    jpeg_set_quality(Info, Job->Settings->Quality, TRUE);
    Info->dct_method = JDCT_FLOAT;
    if (Job->Settings->Grayscale)
        jpeg_set_colorspace(Info, JCS_GRAYSCALE);
    // Comes after the colour space is chosen, because the scan script depends on the number of
    // components.
    if (Job->Settings->Progressive)
        jpeg_simple_progression(Info);

    jpeg_start_compress(Info, TRUE);
    const uint8_t* Rows[RowsPerCall];
    // The destination never suspends the library, so next_scanline moves on by Count each time
    // round.
    while (Info->next_scanline < Info->image_height) {
        const int First = static_cast<int>(Info->next_scanline);
        // The last batch may be short: a height of 40 is supplied as 16, 16 and 8 rows.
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
    // Reading the header sets a default output format, so this choice must come after it and
    // before decompression starts.
    Info->out_color_space = JCS_EXT_BGR;
    // Checked before jpeg_start_decompress, which allocates working memory by the picture's size.
    // A side of exactly 16384 still passes.
    if (Info->image_width > MaxDecodeSide || Info->image_height > MaxDecodeSide)
        ERREXIT(Info, JERR_IMAGE_TOO_BIG);
    jpeg_start_decompress(Info);
    // On success the decompressor stays alive and the caller must finish or destroy it; on failure
    // it is already destroyed.
    return 0;
}

// Decodes every row into Rows and destroys the decompressor.
int FinishDecompressor(jpeg_decompress_struct* Info, TErrorManager* Errors, uint8_t** Rows)
{
    // The jump target set in StartDecompressor ended when that function returned, so a new one is
    // needed before any further library call.
    if (setjmp(Errors->Jump)) {
        jpeg_destroy_decompress(Info);
        return Errors->Base.msg_code;
    }
    // The library may return fewer rows than asked for, so each call goes on from output_scanline.
    while (Info->output_scanline < Info->output_height)
        jpeg_read_scanlines(Info, Rows + Info->output_scanline, Info->output_height - Info->output_scanline);
    jpeg_finish_decompress(Info);
    jpeg_destroy_decompress(Info);
    return 0;
}

} // namespace

void CompressRows(const TJpegSettings& Settings, int Width, int Height, TRowSupplier Supply, void* Context,
                  std::vector<uint8_t>& Output)
{
    // Cleared before the size check, so an empty picture gives empty output and no error.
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
    if (const int Code = RunCompressor(&Info, &Errors, &Destination, &Job)) {
        // Drops the partly written stream, so that a failed call leaves nothing that could pass
        // for a picture.
        Output.clear();
        ThrowJpegError(Code);
    }
}

void TJPEGImage::Assign(const TBitmap& Bitmap)
{
    Source = Bitmap;
    // The old stream belongs to the previous picture; without this, SaveToFile would write it
    // again.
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
    CompressRows(Settings, Source.Width(), Source.Height(), SupplyBitmapRows, &Source, Compressed);
    HasCompressed = true;
}

void TJPEGImage::SaveToFile(const std::string& FileName)
{
    // A stream taken in by LoadFromMemory is written byte for byte, without a second lossy
    // encoding.
    if (!HasCompressed)
        Compress();
    WriteFileReplacing(FileName, Compressed.data(), Compressed.size());
}

void TJPEGImage::LoadFromMemory(const void* Bytes, size_t Size)
{
    const auto* First = static_cast<const uint8_t*>(Bytes);
    Compressed.assign(First, First + Size);
    HasCompressed = true;
    // Emptied so that Bitmap decodes the new stream instead of returning the former pixels.
    Source = TBitmap();
}

TBitmap TJPEGImage::Bitmap() const
{
    // Pixels held take precedence over the stream; with neither, the result is an empty bitmap. A
    // decoded picture is not kept, so each call decodes again.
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
        // The two helpers destroy the decompressor on their own failures; only an exception
        // between them leaves that to this function.
        jpeg_destroy_decompress(&Info);
        throw;
    }
    // The rows point into Picture itself, so the library decodes straight into it.
    for (int Row = 0; Row < Picture.Height(); ++Row)
        Rows[static_cast<size_t>(Row)] = Picture.ScanLine(Row);
    if (const int Code = FinishDecompressor(&Info, &Errors, Rows.data()))
        ThrowJpegError(Code);
    return Picture;
}
