#include "PngExport.h"

#include "ToneBands.h"

#include "convert/BandReader.h"
#include "platform/FileStream.h"
#include "platform/SafeFile.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Every setting that reaches zlib and libpng is fixed, so that the same mosaic
// always gives the same bytes. The rows of a band are all alike: filtered
// against the row above, nine of every ten become zeros, which run-length
// matching packs as tightly as the default matching does, several times faster.
constexpr int CompressionLevel = 6;
constexpr int CompressionStrategy = Z_RLE;
constexpr int RowFilter = PNG_FILTER_UP;
// The compressed bytes of one IDAT chunk.
constexpr size_t ChunkBytes = 256 * 1024;
// The file is written in pieces of this size.
constexpr size_t OutputBytes = 256 * 1024;
constexpr const char* PngErrorFormat = "Cannot write PNG file \"%s\". %s";
constexpr const char* ConvertErrorFormat = "Cannot convert file \"%s\". %s";

// PNG's grey samples at bit depth 1: 0 black, 1 white.
constexpr uint8_t WhiteBit = 1;
// Four cells of CellSize pixels fill five bytes exactly.
constexpr int CellsPerGroup = 4;
constexpr int GroupBytes = CellsPerGroup * CellSize / 8;
static_assert(CellsPerGroup * CellSize == GroupBytes * 8);

// Packs one row of the PNG, its bits most significant first, from a band's
// cell tones (0 black, 255 white).
class TRowPacker {
public:
    TRowPacker(int PixelWidth, TPngScale PngScale)
        : Width(PixelWidth)
        , Scale(PngScale)
        , Row(Bytes(PngWidth(PixelWidth, PngScale)))
    {
        for (unsigned Pattern = 0; Pattern < Groups.size(); ++Pattern) {
            Groups[Pattern].fill(0);
            for (int Pixel = 0; Pixel < CellsPerGroup * CellSize; ++Pixel)
                if (Pattern & (1u << (Pixel / CellSize)))
                    Groups[Pattern][Pixel / 8] |= static_cast<uint8_t>(0x80u >> (Pixel % 8));
        }
    }

    static int PngWidth(int PixelWidth, TPngScale Scale)
    {
        return Scale == TPngScale::Cells ? (PixelWidth + CellSize - 1) / CellSize : PixelWidth;
    }

    const uint8_t* Pack(const uint8_t* Tones)
    {
        std::fill(Row.begin(), Row.end(), 0);
        if (Scale == TPngScale::Cells) {
            for (int Cell = 0; Cell < PngWidth(Width, Scale); ++Cell)
                SetWhite(Cell, Tones[Cell]);
            return Row.data();
        }
        // Whole groups of four cells, five bytes at a time; then the rest.
        const int WholeGroups = Width / (CellsPerGroup * CellSize);
        for (int Group = 0; Group < WholeGroups; ++Group) {
            const uint8_t* Cells = Tones + Group * CellsPerGroup;
            unsigned Pattern = 0;
            for (int Cell = 0; Cell < CellsPerGroup; ++Cell)
                Pattern |= (Cells[Cell] != 0 ? 1u : 0u) << Cell;
            std::memcpy(Row.data() + static_cast<size_t>(Group) * GroupBytes, Groups[Pattern].data(), GroupBytes);
        }
        for (int Pixel = WholeGroups * CellsPerGroup * CellSize; Pixel < Width; ++Pixel)
            SetWhite(Pixel, Tones[Pixel / CellSize]);
        return Row.data();
    }

private:
    static size_t Bytes(int Pixels) { return (static_cast<size_t>(Pixels) + 7) / 8; }

    void SetWhite(int Pixel, uint8_t Tone)
    {
        if (Tone != 0)
            Row[static_cast<size_t>(Pixel) / 8] |= static_cast<uint8_t>(WhiteBit << (7 - Pixel % 8));
    }

    const int Width;
    const TPngScale Scale;
    std::vector<uint8_t> Row;
    std::array<std::array<uint8_t, GroupBytes>, 1u << CellsPerGroup> Groups;
};

// Gathers libpng's small writes into large ones.
struct TPngOutput {
    TReplacingFile* File;
    std::vector<uint8_t> Buffer;
    int Error = 0;

    bool Flush() noexcept
    {
        if (Error == 0 && !Buffer.empty())
            Error = File->Append(Buffer.data(), Buffer.size());
        Buffer.clear();
        return Error == 0;
    }
};

// What the libpng calls of one conversion share: the structures, the output
// and the library's message after a failure.
struct TPngJob {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    TPngOutput* Output = nullptr;
    std::array<char, 200> Message {};
};

// libpng's error handler must not return: it records the message and jumps
// back to the setjmp of EncodeBands.
[[noreturn]] void JumpOnError(png_structp Png, png_const_charp Message)
{
    auto* Job = static_cast<TPngJob*>(png_get_error_ptr(Png));
    std::snprintf(Job->Message.data(), Job->Message.size(), "%s", Message);
    png_longjmp(Png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) { }

void WriteToOutput(png_structp Png, png_bytep Data, size_t Length)
{
    auto* Job = static_cast<TPngJob*>(png_get_error_ptr(Png));
    TPngOutput& Output = *Job->Output;
    // The buffer never grows past the capacity it was given: no allocation
    // happens here, where an exception could not pass libpng's frames.
    if (Output.Buffer.size() + Length > Output.Buffer.capacity() && !Output.Flush())
        png_error(Png, "write failed");
    if (Length > Output.Buffer.capacity()) {
        Output.Error = Output.File->Append(Data, Length);
        if (Output.Error != 0)
            png_error(Png, "write failed");
        return;
    }
    Output.Buffer.insert(Output.Buffer.end(), Data, Data + Length);
}

void FlushOutput(png_structp) { }

// Owns the libpng structures of one conversion.
class TPngWriter {
public:
    explicit TPngWriter(TPngJob& Shared)
        : Job(Shared)
    {
        Job.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &Job, JumpOnError, IgnoreWarning);
        if (Job.Png)
            Job.Info = png_create_info_struct(Job.Png);
    }
    ~TPngWriter() { png_destroy_write_struct(&Job.Png, &Job.Info); }
    TPngWriter(const TPngWriter&) = delete;
    TPngWriter& operator=(const TPngWriter&) = delete;

    bool Created() const { return Job.Png && Job.Info; }

private:
    TPngJob& Job;
};

// Writes the header with the fixed settings. Called inside EncodeBands's setjmp.
void StartPng(TPngJob& Job, TPictureSize Png)
{
    png_set_write_fn(Job.Png, nullptr, WriteToOutput, FlushOutput);
    png_set_IHDR(Job.Png, Job.Info, static_cast<png_uint_32>(Png.Width), static_cast<png_uint_32>(Png.Height), 1,
        PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(Job.Png, PNG_FILTER_TYPE_BASE, RowFilter);
    png_set_compression_level(Job.Png, CompressionLevel);
    png_set_compression_strategy(Job.Png, CompressionStrategy);
    png_set_compression_mem_level(Job.Png, 8);
    png_set_compression_window_bits(Job.Png, 15);
    png_set_compression_buffer_size(Job.Png, ChunkBytes);
    png_write_info(Job.Png, Job.Info);
}

// Hands every row to libpng, band by band. Owns nothing with a destructor,
// so that libpng's error may jump back into it; returns false when it did.
// A failed read throws EReadError past it.
bool EncodeBands(TPngJob& Job, TToneBands& Bands, TRowPacker& Packer, TPngScale Scale, TPictureSize Png,
    std::atomic<int64_t>* BytesDone, int64_t Size)
{
    const TBandReader& Reader = Bands.Reader();
    if (setjmp(png_jmpbuf(Job.Png)))
        return false;
    StartPng(Job, Png);
    const int Height = Reader.Picture().Height;
    for (int Band = 0; Band < Reader.BandCount(); ++Band) {
        png_const_bytep Row = Packer.Pack(Bands.Band(Band));
        const int Rows = Scale == TPngScale::Cells ? 1 : std::min(CellSize, Height - Band * CellSize);
        for (int Repeat = 0; Repeat < Rows; ++Repeat)
            png_write_row(Job.Png, Row);
        CountBandBytes(BytesDone, Size, Reader.Picture(), Band);
    }
    png_write_end(Job.Png, Job.Info);
    return true;
}

// Writes the PNG of Reader's mosaic into File. Throws EOutOfMemory,
// EReadError, EWriteError or EPNG.
void WritePng(TToneBands& Bands, TPngScale Scale, TReplacingFile& File, const std::string& FileName, TPictureSize Png,
    std::atomic<int64_t>* BytesDone, int64_t Size)
{
    TPngOutput Output { &File, {} };
    TRowPacker Packer(Bands.Reader().Picture().Width, Scale);
    Output.Buffer.reserve(OutputBytes);
    TPngJob Job;
    Job.Output = &Output;
    TPngWriter Writer(Job);
    if (!Writer.Created())
        throw EOutOfMemory(FileErrorMessage(ConvertErrorFormat, FileName, "Out of memory"));
    const bool Encoded = EncodeBands(Job, Bands, Packer, Scale, Png, BytesDone, Size);
    if (Output.Error != 0)
        File.ThrowWriteError(Output.Error);
    if (!Encoded)
        throw EPNG(FileErrorMessage(PngErrorFormat, FileName, Job.Message.data()));
    if (!Output.Flush())
        File.ThrowWriteError(Output.Error);
}

} // namespace

TUncommittedPicture ConvertStreamToUncommittedPng(
    TFileStream& Stream, const std::string& FileName, TPngScale Scale, const TStreamExportOptions& Options)
{
    TToneBands Bands(Stream, Options.ReadingThreads);
    const TBandReader& Reader = Bands.Reader();
    const TPictureSize Picture = Reader.Picture();
    const TPictureSize Png
        = Scale == TPngScale::Cells ? TPictureSize { Reader.CellColumns(), Reader.BandCount() } : Picture;
    auto File = std::make_unique<TReplacingFile>(FileName);
    if (Picture.Width > 0 && Picture.Height > 0)
        WritePng(Bands, Scale, *File, FileName, Png, Options.BytesDone, Stream.Size());
    return { Png, std::move(File) };
}

TPictureSize ConvertStreamToPng(
    TFileStream& Stream, const std::string& FileName, TPngScale Scale, const TStreamExportOptions& Options)
{
    TUncommittedPicture Written = ConvertStreamToUncommittedPng(Stream, FileName, Scale, Options);
    Written.File->Commit();
    return Written.Picture;
}
