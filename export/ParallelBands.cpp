/*
 * Encodes a stream's mosaic as a JPEG on several threads, reading bands as the coder asks for
 * them. Each worker reads and paints through its own reader and buffer, and the coded bytes pass
 * through a background writer into the file, which is left uncommitted. A read failure cannot
 * cross the coder's callback, so it is kept under a lock and raised once the coder has given up.
 * Idle threads of a batch may join through a help desk.
 */
#include "export/internal/ParallelBands.h"

#include "export/internal/BackgroundWriter.h"
#include "export/internal/StreamParts.h"
#include "export/Streaming.h"

#include "jpeg/LumaEncoder.h"
#include "jpeg/ParallelEncoder.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/SafeFile.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <new>

// What one coding thread keeps: its band reader and the luma rows of the
// last bands it painted.
struct TParallelBands::TThreadBands {
    std::unique_ptr<TBandReader> Reader;
    std::vector<uint8_t> Rows;
    int Band[BandsPerMcuRow];

    TThreadBands() { std::fill(std::begin(Band), std::end(Band), -1); }
};

TParallelBands::TParallelBands(TFileStream& Source, TPictureSize Size, int WorkerCount, std::atomic<int64_t>* Done)
    : Stream(Source)
    , Picture(Size)
    , RowBytes(LumaRowBytes(Size.Width))
    , BytesDone(Done)
{
    for (int Worker = 0; Worker < std::max(1, WorkerCount); ++Worker)
        Workers.push_back(std::make_unique<TThreadBands>());
}

TParallelBands::~TParallelBands() = default;

int64_t TParallelBands::McusPerPart() const
{
    // The workers counted here include the places kept for helpers.
    return PlanMcusPerPart(Picture.Width, Picture.Height, static_cast<int>(Workers.size()), McuRowsAligned);
}

std::exception_ptr TParallelBands::Failure() const
{
    std::lock_guard Lock(Guard);
    return ReadFailure;
}

// The luma row of band Band, painted from its cells once. Throws EReadError
// or EOutOfMemory.
const uint8_t* TParallelBands::BandRow(TThreadBands& Own, int Band)
{
    const int Slot = Band % BandsPerMcuRow;
    uint8_t* Row = Own.Rows.data() + RowBytes * static_cast<size_t>(Slot);
    // A band that the next MCU row shares is neither read nor counted again.
    if (Own.Band[Slot] == Band)
        return Row;
    const uint8_t* Tones = Own.Reader->ReadBand(Band);
    CountBandBytes(BytesDone, Stream.Size(), Picture, Band);
    PaintBandRow(Tones, Picture.Width, RowBytes, Row);
    // Recorded only after the read and the painting, so that a throw from ReadBand leaves the
    // slot's number matching the row it still holds.
    Own.Band[Slot] = Band;
    return Row;
}

bool TParallelBands::Rows(int Worker, int McuRow, const uint8_t** Rows)
{
    TThreadBands& Own = *Workers[static_cast<size_t>(Worker)];
    try {
        // Made on the worker's first call, so that a helper's place nobody takes costs no reader
        // or rows, and a failure here is caught below.
        if (!Own.Reader) {
            Own.Reader = std::make_unique<TBandReader>(Stream);
            Own.Rows.resize(RowBytes * BandsPerMcuRow);
        }
        for (int Row = 0; Row < McuSide; ++Row) {
            const int Y = std::min(McuSide * McuRow + Row, Picture.Height - 1);
            // A row in the same band as the one above reuses its pointer. Clamping makes rows past
            // the bottom repeat the last: at a height of 100, row 103 is taken as row 99.
            Rows[Row] = Row > 0 && Y / CellSize == std::min(McuSide * McuRow + Row - 1, Picture.Height - 1) / CellSize
                ? Rows[Row - 1]
                : BandRow(Own, Y / CellSize);
        }
        return true;
    } catch (...) {
        // Several workers may fail at once; the first exception is kept for Failure.
        std::lock_guard Lock(Guard);
        if (!ReadFailure)
            ReadFailure = std::current_exception();
        return false;
    }
}

bool TParallelBands::Supply(void* Context, int Worker, int McuRow, const uint8_t** Rows) noexcept
{
    return static_cast<TParallelBands*>(Context)->Rows(Worker, McuRow, Rows);
}

namespace {

// A compression offered to a batch's idle threads through its help desk.
class TOfferedMosaic final : public THelpedConversion {
public:
    TOfferedMosaic(THelpDesk* Helpers, int64_t McusPerPart, TPictureSize Picture)
        : Desk(Helpers)
        , BandsPerPart(static_cast<int>(McusPerPart / McusAlong(Picture.Width) * McuSide / CellSize))
    {
    }

    // Opens the offer when given Help and closes it when given null. Desk is not null here, since
    // the job gets this callback only when there is a desk.
    static void Offer(void* Context, TParallelHelp* Help) noexcept
    {
        auto* Offered = static_cast<TOfferedMosaic*>(Context);
        if (Help) {
            // Set before the desk opens, because BandsLeft and Help go through it.
            Offered->Running = Help;
            try {
                Offered->Desk->Open(Offered);
                // Stays false when opening threw, so that the closing call does not close an offer
                // never opened.
                Offered->Open = true;
            } catch (const std::exception&) {
                // Unhelped, the compression goes on on its own threads.
            }
        } else if (Offered->Open) {
            Offered->Desk->Close(Offered);
            Offered->Open = false;
        }
    }

    int BandsLeft() const noexcept override { return Running->PartsLeft() * BandsPerPart; }
    bool Help() noexcept override { return Running->Help(); }

private:
    THelpDesk* Desk;
    const int BandsPerPart;
    TParallelHelp* Running = nullptr;
    bool Open = false;
};

// The most threads of a batch that help one compression.
constexpr int MaxHelpers = 2;

} // namespace

void EncodeMosaicInParallel(TFileStream& Stream, TPictureSize Picture, int Threads, int Quality, TReplacingFile& File,
    THelpDesk* Helpers, std::atomic<int64_t>* BytesDone)
{
    const int Places = Helpers ? MaxHelpers : 0;
    // Each helper needs its own reader and rows beside the coder's threads: 4 threads with a desk
    // make 6 workers.
    TParallelBands Bands(Stream, Picture, Threads + Places, BytesDone);
    TOfferedMosaic Offered(Helpers, Bands.McusPerPart(), Picture);
    const TParallelJob Job { Picture.Width, Picture.Height, TParallelBands::Supply, &Bands, Threads,
        Bands.McusPerPart(), Places, Helpers ? TOfferedMosaic::Offer : nullptr, &Offered };
    TBackgroundWriter Writer(File);
    try {
        CompressLumaParallel(TJpegSettings { Quality, false, false }, Job, TBackgroundWriter::Write, &Writer);
    } catch (const EJPEG&) {
        // Finishing first joins the writer's thread, so that its error is final before the cause
        // is chosen.
        const int Error = Writer.Finish();
        RethrowAbandoned(Bands.Failure(), Error, File);
    }
    // The last pieces may still be waiting when the coder returns, so a write can fail after the
    // coding succeeded.
    if (const int Error = Writer.Finish())
        File.ThrowWriteError(Error);
}
