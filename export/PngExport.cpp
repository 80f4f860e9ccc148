#include "export/PngExport.h"

#include "export/internal/PngParts.h"
#include "export/internal/PngWriting.h"

#include "convert/Pipeline.h"
#include "platform/FileStream.h"
#include "platform/SafeFile.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The compressed bytes of one IDAT chunk; the last holds the rest.
constexpr size_t ChunkBytes = 256 * 1024;
// The filtered bytes of one part of the PNG: what a coded part holds at
// most, about, while it is in flight.
int64_t PartBytes(TPictureSize Png, TPictureFormat Format)
{
    const int64_t Rows = Format == TPictureFormat::PngCells ? 1 : CellSize;
    return int64_t { BandsPerPart } * Rows * ((int64_t { Png.Width } + 7) / 8 + 1);
}

// The zlib header (RFC 1950, 2.2) of the deflate stream the parts make:
// deflate with a 32K window, the default compression level.
constexpr std::array<uint8_t, 2> ZlibHeader = { 0x78, 0x9C };

// Writes the signature and the header. Owns nothing with a destructor, so
// that libpng's error may jump back into it; returns false when it did.
bool StartPng(TPngJob& Job, TPictureSize Png)
{
    if (setjmp(png_jmpbuf(Job.Png)))
        return false;
    png_set_write_fn(Job.Png, nullptr, WriteToOutput, FlushOutput);
    png_set_IHDR(Job.Png, Job.Info, static_cast<png_uint_32>(Png.Width), static_cast<png_uint_32>(Png.Height), 1,
        PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(Job.Png, Job.Info);
    return true;
}

// Writes one chunk; the same for the jump as StartPng. The picture data goes
// in as chunks of its own: png_write_end would refuse a file whose IDAT
// chunks libpng did not make, so the IEND chunk is written the same way.
bool WriteChunk(TPngJob& Job, const char* Name, const uint8_t* Data, size_t Length)
{
    if (setjmp(png_jmpbuf(Job.Png)))
        return false;
    png_write_chunk(Job.Png, reinterpret_cast<png_const_bytep>(Name), Data, Length);
    return true;
}

// Cuts the compressed stream into IDAT chunks of ChunkBytes bytes, the last
// holding the rest.
class TIdatWriter {
public:
    TIdatWriter(TPngJob& Shared, const std::string& Name)
        : Job(Shared)
        , FileName(Name)
    {
        Pending.reserve(ChunkBytes);
    }

    void Add(const uint8_t* Bytes, size_t Count)
    {
        while (Count > 0) {
            const size_t Taken = std::min(Count, ChunkBytes - Pending.size());
            Pending.insert(Pending.end(), Bytes, Bytes + Taken);
            Bytes += Taken;
            Count -= Taken;
            if (Pending.size() == ChunkBytes)
                Flush();
        }
    }

    void Flush()
    {
        if (!Pending.empty())
            Write("IDAT", Pending.data(), Pending.size());
        Pending.clear();
    }

    // Throws EWriteError or EPNG.
    void Write(const char* Name, const uint8_t* Data, size_t Length)
    {
        if (!WriteChunk(Job, Name, Data, Length))
            ThrowPngFailure(Job, FileName);
    }

private:
    TPngJob& Job;
    const std::string& FileName;
    std::vector<uint8_t> Pending;
};

// The Adler-32 that ends the zlib stream, most significant byte first.
std::array<uint8_t, 4> AdlerBytes(uint32_t Adler)
{
    return { static_cast<uint8_t>(Adler >> 24), static_cast<uint8_t>(Adler >> 16), static_cast<uint8_t>(Adler >> 8),
        static_cast<uint8_t>(Adler) };
}

// The parts of the picture as the pipeline's ranges: each part's bands are
// filtered and compressed on the thread that read them, each worker with a
// coder of its own, into the part's slot; the parts go into the file in
// order. The window's slots bound what is held, whatever the picture.
class TPngSink final : public TPipelineSink {
public:
    TPngSink(TPictureSize Picture, TPictureFormat Format, const std::string& Name, TIdatWriter& Writer)
        : Size(Picture)
        , PngFormat(Format)
        , FileName(Name)
        , Idat(Writer)
        , Bands((Picture.Height + CellSize - 1) / CellSize)
    {
    }

    int RangeCount() const override { return PartCount(Bands); }
    TBandSpan BandsOf(int Range) const override { return EvenBands(Range, BandsPerPart, Bands); }
    void Prepare(int Slots, int Workers) override
    {
        Parts.resize(static_cast<size_t>(Slots));
        Coders.resize(static_cast<size_t>(Workers));
    }
    void StartWorker(int Worker) override { CoderOf(Worker); }
    void Work(int Worker, const TPipelineRange& Range) override
    {
        CoderOf(Worker).Code(Range, Parts[static_cast<size_t>(Range.Slot)]);
    }
    void Use(const TPipelineRange& Range) override
    {
        const TCodedPart& Coded = Parts[static_cast<size_t>(Range.Slot)];
        Idat.Add(Coded.Bytes.get(), Coded.Size);
        Adler = static_cast<uint32_t>(adler32_combine(Adler, Coded.Adler, static_cast<z_off_t>(Coded.RawBytes)));
    }

    // The Adler-32 of every part used so far.
    uint32_t Checksum() const { return Adler; }

private:
    TPngPartCoder& CoderOf(int Worker)
    {
        std::unique_ptr<TPngPartCoder>& Coder = Coders[static_cast<size_t>(Worker)];
        if (!Coder)
            Coder = std::make_unique<TPngPartCoder>(Size, PngFormat, FileName);
        return *Coder;
    }

    const TPictureSize Size;
    const TPictureFormat PngFormat;
    const std::string& FileName;
    TIdatWriter& Idat;
    const int Bands;
    std::vector<TCodedPart> Parts;
    std::vector<std::unique_ptr<TPngPartCoder>> Coders;
    uint32_t Adler = static_cast<uint32_t>(adler32(0, nullptr, 0));
};

// Writes the PNG of Stream's mosaic into File, reading it on Options'
// threads. Throws EOutOfMemory, EReadError, EWriteError or EPNG.
void WritePng(TFileStream& Stream, TPictureFormat Format, TReplacingFile& File, const std::string& FileName,
    TPictureSize Png, const TStreamExportOptions& Options)
{
    TPngOutput Output { &File, {} };
    Output.Buffer.reserve(OutputBytes);
    TPngJob Job;
    Job.Output = &Output;
    TPngWriter Writer(Job);
    if (!Writer.Created())
        throw EOutOfMemory(FileErrorMessage(ConvertErrorFormat, FileName, "Out of memory"));
    if (!StartPng(Job, Png))
        ThrowPngFailure(Job, FileName);
    TIdatWriter Idat(Job, FileName);
    Idat.Add(ZlibHeader.data(), ZlibHeader.size());
    // A conversion without threads of its own is offered to a batch's idle
    // ones, which may join its pipeline.
    const int Threads = 1 + std::max(0, Options.ReadingThreads);
    TPipelineDesk* const Helpers = Threads == 1 ? Options.Helpers : nullptr;
    TPipeline Pipeline(&Stream,
        { .Threads = Threads,
            .Helpers = Helpers ? MaxPipelineHelpers : 0,
            .Desk = Helpers,
            .BytesPerRange = PartBytes(Png, Format),
            .BytesDone = Options.BytesDone });
    TPngSink Sink(Pipeline.Picture(), Format, FileName, Idat);
    Pipeline.Run(Sink);
    const std::array<uint8_t, 4> Check = AdlerBytes(Sink.Checksum());
    Idat.Add(Check.data(), Check.size());
    Idat.Flush();
    Idat.Write("IEND", nullptr, 0);
    if (!Output.Flush())
        File.ThrowWriteError(Output.Error);
}

} // namespace

TUncommittedPicture ConvertStreamToUncommittedPng(
    TFileStream& Stream, const std::string& FileName, TPictureFormat Format, const TStreamExportOptions& Options)
{
    const TPictureSize Picture = PictureSizeOf(Stream);
    const TPictureSize Png = Format == TPictureFormat::PngCells
        ? TPictureSize { (Picture.Width + CellSize - 1) / CellSize, (Picture.Height + CellSize - 1) / CellSize }
        : Picture;
    auto File = std::make_unique<TReplacingFile>(FileName, Options.Existing, Options.Folders, Options.Check);
    if (Picture.Width > 0 && Picture.Height > 0)
        WritePng(Stream, Format, *File, FileName, Png, Options);
    return { Png, std::move(File) };
}
