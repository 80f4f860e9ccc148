/*
 * Turns a bitmap into a JPEG stream held in memory, and a held stream back into a bitmap.
 * Compression has two routes: a picture found gray throughout can be gathered into a plane of one
 * byte a pixel and coded from that, while other pictures are read row by row from the bitmap
 * itself. Decoding is split in two around the allocation of the target, so that the functions
 * calling setjmp hold no C++ objects whose destructors a longjmp would skip.
 */
#include "jpeg/JPEGImage.h"

#include "jpeg/internal/Compressor.h"
#include "jpeg/internal/GrayRows.h"
#include "jpeg/LumaEncoder.h"
#include "platform/Errors.h"
#include "platform/Parallel.h"
#include "platform/SafeFile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include <jerror.h>

namespace {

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
    // A library error lands here by longjmp, so the decompressor is already destroyed whenever a
    // nonzero code is returned.
    if (setjmp(Errors->Jump)) {
        jpeg_destroy_decompress(Info);
        return Errors->Base.msg_code;
    }
    jpeg_create_decompress(Info);
    // The library reads from Bytes in place, so they must stay unchanged until FinishDecompressor
    // is done.
    jpeg_mem_src(Info, Bytes, static_cast<unsigned long>(Size));
    jpeg_read_header(Info, TRUE);
    // Must follow jpeg_read_header, which sets a default output colour space of its own.
    Info->out_color_space = JCS_EXT_BGR;
    // Checked before jpeg_start_decompress allocates its working memory: a side of 16384 passes,
    // 16385 jumps to the setjmp above.
    if (Info->image_width > MaxDecodeSide || Info->image_height > MaxDecodeSide)
        ERREXIT(Info, JERR_IMAGE_TOO_BIG);
    jpeg_start_decompress(Info);
    return 0;
}

// Decodes every row into Rows and destroys the decompressor.
int FinishDecompressor(jpeg_decompress_struct* Info, TErrorManager* Errors, uint8_t** Rows)
{
    // Set anew, since the jump target of StartDecompressor died when that function returned.
    if (setjmp(Errors->Jump)) {
        jpeg_destroy_decompress(Info);
        return Errors->Base.msg_code;
    }
    // One call may give fewer rows than asked for; output_scanline counts those done, so the loop
    // resumes there.
    while (Info->output_scanline < Info->output_height)
        jpeg_read_scanlines(Info, Rows + Info->output_scanline, Info->output_height - Info->output_scanline);
    jpeg_finish_decompress(Info);
    jpeg_destroy_decompress(Info);
    return 0;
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
    // Running out of memory here is no error: the false sends Compress down the bitmap route.
    Plane.Bytes.reset(new (std::nothrow) uint8_t[Plane.RowBytes * static_cast<size_t>(Bitmap.Height())]);
    if (!Plane.Bytes)
        return false;
    std::atomic<bool> Gray = true;
    ParallelRanges(Bitmap.Height(), RowsPerLumaThread, [&](int First, int Last) {
        // The flag lets the other threads stop at their next row once one has met colour; the
        // half-filled plane is then not used.
        for (int Row = First; Row < Last && Gray.load(std::memory_order_relaxed); ++Row) {
            const uint8_t* Line = Bitmap.ScanLine(Row);
            if (!RowIsGray(Line, static_cast<size_t>(Width) * 3)) {
                Gray = false;
                return;
            }
            uint8_t* Target = Plane.Bytes.get() + Plane.RowBytes * static_cast<size_t>(Row);
            TakeFirstBytes(Line, Width, Target);
            // Repeats the last pixel up to the padded width. Needs a width of at least 1, which
            // Compress ensures by testing for an empty bitmap first.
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

} // namespace

void TJPEGImage::Assign(const TBitmap& Bitmap)
{
    Source = Bitmap;
    Compressed.clear();
    HasCompressed = false;
}

// Takes effect at the next Compress; a stream already held stays as it is.
void TJPEGImage::SetCompressionQuality(int Value) { Quality = std::clamp(Value, 1, 100); }

void TJPEGImage::Compress()
{
    const TJpegSettings Settings { Quality, Grayscale, Progressive };
    // A gray picture, such as every mosaic, takes the luma encoder: the same
    // bytes, in a fraction of the time.
    TLumaPlane Plane;
    // The plane is gathered last, as it is the costly test and useless on another path.
    if (!Source.Empty() && ChooseJpegPath(Settings).Path == TJpegPath::OwnCoder && TakeGrayPlane(Source, Plane)) {
        Compressed.clear();
        try {
            CompressLuma(
                Settings, Source.Width(), Source.Height(), SupplyPlaneRows, &Plane, AppendToVector, &Compressed);
        } catch (...) {
            // Drops the bytes appended before the failure, which would be a truncated stream.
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
    // An assigned bitmap wins over the stream, so after Compress this still gives the original
    // pixels, not the lossy ones.
    if (!Source.Empty() || Compressed.empty())
        return Source;

    jpeg_decompress_struct Info {};
    TErrorManager Errors;
    SetUpErrors(Errors);
    Info.err = &Errors.Base;
    if (const int Code = StartDecompressor(&Info, &Errors, Compressed.data(), Compressed.size()))
        ThrowJpegError(Code);

    TBitmap Picture;
    std::vector<uint8_t*> Rows;
    // The decompressor is live between the two calls, so a failed allocation must destroy it here.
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
