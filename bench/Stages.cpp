/*
 * Runs the conversion, a plain read, two JPEG encoders and a PPM writer inside the benchmark's own
 * process. ConvertInProcess produces a mosaic bitmap; the encoders and the PPM writer take a
 * finished bitmap by const reference and keep no state between calls. ConvertInProcess and
 * TimeCoderAlone hold their own clocks, while the other functions leave the timing to their
 * caller.
 */
#include "Stages.h"

#include "Common.h"
#include "Inputs.h"

#include "convert/Conversion.h"
#include "export/JpegExport.h"
#include "jpeg/ParallelEncoder.h"
#include "platform/FileStream.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <jpeglib.h>

TBitmap ConvertInProcess(const std::string& Input, TConversionTimes& Times)
{
    // The clock starts before the stream is opened, so Build includes opening the file.
    const auto Start = TClock::now();
    TFileStream Stream(Input);
    TBitmap Mosaic = BuildBitmapFromFile(Stream);
    Times.Build = SecondsSince(Start);
    const auto Built = TClock::now();
    QuantizeCells(Mosaic);
    Times.Quantize = SecondsSince(Built);
    return Mosaic;
}

int64_t ReadOnly(const std::string& Input)
{
    TFileStream Stream(Input);
    // The memory comes from aligned_alloc, so it must go back through free, not delete. ReadPiece
    // has to be a multiple of the 4096 alignment.
    std::unique_ptr<void, decltype(&std::free)> Buffer(std::aligned_alloc(4096, ReadPiece), &std::free);
    int64_t Total = 0;
    // Total is also the next read offset, so a short read simply continues where it stopped; a
    // read of 0 bytes ends the loop.
    while (const size_t Got = Stream.ReadAt(Total, Buffer.get(), ReadPiece))
        Total += static_cast<int64_t>(Got);
    return Total;
}

namespace {

// libjpeg requires that error_exit never returns to it, so this ends the whole process.
[[noreturn]] void StopOnJpegError(j_common_ptr Info)
{
    char Text[JMSG_LENGTH_MAX];
    (*Info->err->format_message)(Info, Text);
    std::fprintf(stderr, "dravik-bench: libjpeg: %s\n", Text);
    std::exit(EXIT_FAILURE);
}

} // namespace

// Every pixel is black or white, so the bitmap's blue-green-red rows are also
// valid RGB rows.
std::vector<uint8_t> EncodeWithLibjpeg(const TBitmap& Picture)
{
    jpeg_compress_struct Info {};
    jpeg_error_mgr Errors {};
    Info.err = jpeg_std_error(&Errors);
    Errors.error_exit = StopOnJpegError;
    jpeg_create_compress(&Info);
    unsigned char* Buffer = nullptr;
    unsigned long Size = 0;
    // A null Buffer with Size 0 makes libjpeg allocate the output with malloc and grow it as
    // needed.
    jpeg_mem_dest(&Info, &Buffer, &Size);
    Info.image_width = static_cast<JDIMENSION>(Picture.Width());
    Info.image_height = static_cast<JDIMENSION>(Picture.Height());
    Info.input_components = 3;
    Info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set before; quality and DCT method come
    // after, or the defaults would overwrite them.
    jpeg_set_defaults(&Info);
    jpeg_set_quality(&Info, JpegQuality, TRUE);
    Info.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&Info, TRUE);
    while (Info.next_scanline < Info.image_height) {
        JSAMPROW Row = const_cast<JSAMPROW>(Picture.ScanLine(static_cast<int>(Info.next_scanline)));
        jpeg_write_scanlines(&Info, &Row, 1);
    }
    jpeg_finish_compress(&Info);
    // Buffer and Size hold their final values only after jpeg_finish_compress; destroying Info
    // does not release Buffer, hence the separate free.
    std::vector<uint8_t> Output(Buffer, Buffer + Size);
    jpeg_destroy_compress(&Info);
    std::free(Buffer);
    return Output;
}

// P6 expects red first and the bitmap stores blue first, so this is right only for pixels whose
// three channels are equal.
void WritePpm(const TBitmap& Picture, const std::string& Path)
{
    TOutputFile File(Path);
    const std::string Header
        = "P6\n" + std::to_string(Picture.Width()) + " " + std::to_string(Picture.Height()) + "\n255\n";
    File.Write(Header.data(), Header.size());
    for (int Row = 0; Row < Picture.Height(); ++Row)
        File.Write(Picture.ScanLine(Row), static_cast<size_t>(Picture.Width()) * 3);
    File.Close();
}

namespace {

// The mosaic's rows as the streaming export hands them to the coder: one luma
// row per band of cells, every row of a band the same pointer.
struct TBandRows {
    int Height = 0;
    size_t RowBytes = 0;
    std::vector<uint8_t> Rows;

    explicit TBandRows(const TBitmap& Mosaic)
        : Height(Mosaic.Height())
        , RowBytes(LumaRowBytes(Mosaic.Width()))
    {
        // Rounds up so that a partial last band gets a row: with cells of 4, a height of 10 gives
        // (10 + 3) / 4 = 3 bands.
        const int Bands = (Mosaic.Height() + CellSize - 1) / CellSize;
        Rows.resize(RowBytes * static_cast<size_t>(Bands));
        for (int Band = 0; Band < Bands; ++Band) {
            // The first pixel row of a band stands for all of it, which relies on every cell being
            // uniform.
            const uint8_t* Pixels = Mosaic.ScanLine(Band * CellSize);
            uint8_t* Row = Rows.data() + RowBytes * static_cast<size_t>(Band);
            for (int X = 0; X < Mosaic.Width(); ++X)
                Row[X] = Pixels[static_cast<size_t>(X) * 3];
            // Repeats the last pixel through the padding; the width must be at least 1.
            std::fill(Row + Mosaic.Width(), Row + RowBytes, Row[Mosaic.Width() - 1]);
        }
    }

    static bool Supply(void* Context, int, int McuRow, const uint8_t** Rows)
    {
        const auto* Bands = static_cast<const TBandRows*>(Context);
        for (int Row = 0; Row < 16; ++Row) {
            // Rows past the bottom repeat the last one: at height 20, McuRow 1 covers rows 16 to
            // 31, and rows 20 to 31 are all taken from row 19.
            const int Y = std::min(16 * McuRow + Row, Bands->Height - 1);
            Rows[Row] = Bands->Rows.data() + Bands->RowBytes * static_cast<size_t>(Y / CellSize);
        }
        return true;
    }
};

bool CountBytes(void* Context, const uint8_t*, size_t Count)
{
    *static_cast<size_t*>(Context) += Count;
    return true;
}

} // namespace

double TimeCoderAlone(const TBitmap& Mosaic)
{
    // Built before the clock starts, so gathering the luma rows is not counted. Supply hands out
    // pointers into it, so it must outlive the compression.
    const TBandRows Bands(Mosaic);
    size_t Written = 0;
    const TParallelJob Job { Mosaic.Width(), Mosaic.Height(), TBandRows::Supply, const_cast<TBandRows*>(&Bands), 1, 0 };
    const auto Start = TClock::now();
    CompressLumaParallel(TJpegSettings { JpegQuality, false, false }, Job, CountBytes, &Written);
    return SecondsSince(Start);
}
