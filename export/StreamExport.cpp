#include "export/StreamExport.h"

#include "export/internal/ParallelMosaic.h"
#include "export/internal/StreamParts.h"
#include "export/JpegExport.h"

#include "convert/Pipeline.h"
#include "jpeg/ParallelEncoder.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/SafeFile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// The bands of a range: a whole number of MCU rows that end with a band
// (McuRowsAligned of them), so that the MCU row the encoder asks for at a
// time lies in one range.
constexpr int BandsAligned = McuRowsAligned * McuSide / CellSize;
static_assert(BandsAligned * CellSize == McuRowsAligned * McuSide, "a range ends where its MCU rows end");

// The luma rows of the bands for the scanline encoder, one row per band
// since every row of a band is the same once its cells are painted: the
// pipeline's threads read the ranges of bands ahead of the encoder and paint
// their rows into the range's slot; the encoder takes the ranges in order.
class TLumaBands final : public TPipelineSink {
public:
    TLumaBands(
        TFileStream& Stream, TPictureSize Picture, int Threads, TPipelineDesk* Helpers, std::atomic<int64_t>* BytesDone)
        : Width(Picture.Width)
        , RowBytes(LumaRowBytes(Picture.Width))
        , PerRange(BandsPerRangeFor(Picture, Threads, BandsAligned))
        , Pipeline(&Stream,
              { .Threads = Threads,
                  .Helpers = Helpers ? MaxPipelineHelpers : 0,
                  .Desk = Helpers,
                  .BytesPerRange = static_cast<int64_t>(RowBytes) * PerRange,
                  .BytesDone = BytesDone })
        , Kept(RowBytes * McuSide)
    {
    }

    int RangeCount() const override { return (Pipeline.BandCount() + PerRange - 1) / PerRange; }
    TBandSpan BandsOf(int Range) const override { return EvenBands(Range, PerRange, Pipeline.BandCount()); }
    void Prepare(int Slots, int) override { Rows.resize(static_cast<size_t>(Slots) * PerRange * RowBytes); }
    void Work(int, const TPipelineRange& Range) override
    {
        for (int Band = Range.Bands.First; Band < Range.Bands.End; ++Band)
            PaintBandRow(Range.BandCells(Band), Width, RowBytes, RowOf(Range, Band));
    }
    void Use(const TPipelineRange&) override { }

    // Ends the pipeline's threads; afterwards Failure is final.
    void Stop() noexcept { Reader.reset(); }
    std::exception_ptr Failure() const { return ReadFailure; }

    // Rows First to First + Count - 1 (at most McuSide), each one band's
    // luma row. False, with the reason in Failure, when the reading failed.
    bool Supply(int First, int Count, const uint8_t** Given) noexcept
    {
        try {
            // The threads start with the first rows asked for.
            if (!Reader)
                Reader = std::make_unique<TPipelineReader>(Pipeline, *this);
            for (int Row = 0; Row < Count; ++Row) {
                const int Band = (First + Row) / CellSize;
                if (!Current || Band >= Current->Bands.End)
                    NextRange(Row, Given);
                Given[Row] = RowOf(*Current, Band);
            }
            return true;
        } catch (...) {
            ReadFailure = std::current_exception();
            return false;
        }
    }

private:
    uint8_t* RowOf(const TPipelineRange& Of, int Band)
    {
        const size_t Index = static_cast<size_t>(Of.Slot) * PerRange + static_cast<size_t>(Band - Of.Bands.First);
        return Rows.data() + Index * RowBytes;
    }

    // Moves on to the next range. The Count rows given so far lie in the
    // range the reader releases: they are kept apart first.
    void NextRange(int Count, const uint8_t** Given)
    {
        for (int Row = 0; Row < Count; ++Row) {
            uint8_t* Copy = Kept.data() + static_cast<size_t>(Row) * RowBytes;
            if (Given[Row] != Copy)
                std::memcpy(Copy, Given[Row], RowBytes);
            Given[Row] = Copy;
        }
        Current = Reader->Next();
        if (!Current)
            throw std::logic_error("rows asked for past the picture");
    }

    const int Width;
    const size_t RowBytes;
    const int PerRange;
    TPipeline Pipeline;
    // The rows of every slot, PerRange a slot.
    std::vector<uint8_t> Rows;
    std::vector<uint8_t> Kept;
    std::unique_ptr<TPipelineReader> Reader;
    // The range the rows asked for lie in.
    const TPipelineRange* Current = nullptr;
    std::exception_ptr ReadFailure;
};

} // namespace

namespace {

bool SupplyBands(void* Context, int First, int Count, const uint8_t** Rows)
{
    return static_cast<TLumaBands*>(Context)->Supply(First, Count, Rows);
}

struct TFileWriter {
    TReplacingFile* File;
    int Error = 0;
};

bool WriteToFile(void* Context, const uint8_t* Bytes, size_t Count)
{
    auto* Writer = static_cast<TFileWriter*>(Context);
    Writer->Error = Writer->File->Append(Bytes, Count);
    return Writer->Error == 0;
}

} // namespace

TUncommittedJpeg ConvertStreamToUncommittedJpeg(
    TFileStream& Stream, const std::string& FileName, const TStreamExportOptions& Options)
{
    const TPictureSize Picture = PictureSizeOf(Stream);
    auto File = std::make_unique<TReplacingFile>(FileName, Options.Existing, Options.Folders, Options.Check);
    const TJpegSettings Settings { JpegQuality, false, false };
    const bool Parallel = Options.Encoder == TLumaEncoder::Fast && ParallelEncoderApplies(Settings);
    // The parallel coder or libjpeg's, on the conversion's own threads,
    // helped by a batch's idle ones when it has none.
    const int Threads = 1 + std::max(0, Options.ReadingThreads);
    TPipelineDesk* const Helpers = Threads == 1 ? Options.Helpers : nullptr;
    if (Picture.Width > 0 && Picture.Height > 0 && Parallel) {
        EncodeMosaicInParallel(Stream, Picture, Threads, JpegQuality, *File, Helpers, Options.BytesDone);
    } else if (Picture.Width > 0 && Picture.Height > 0) {
        TLumaBands Bands(Stream, Picture, Threads, Helpers, Options.BytesDone);
        TFileWriter Writer { File.get() };
        try {
            CompressLuma(
                Settings, Picture.Width, Picture.Height, SupplyBands, &Bands, WriteToFile, &Writer, Options.Encoder);
        } catch (const EJPEG&) {
            Bands.Stop();
            RethrowAbandoned(Bands.Failure(), Writer.Error, *File);
        }
    }
    return { Picture, std::move(File) };
}
