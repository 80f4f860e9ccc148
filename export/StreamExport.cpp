#include "export/StreamExport.h"

#include "export/internal/ParallelMosaic.h"
#include "export/internal/StreamParts.h"
#include "export/JpegExport.h"

#include "convert/BandReader.h"
#include "jpeg/ParallelEncoder.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/SafeFile.h"
#include "platform/Wait.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Luma rows kept, one per band; an iMCU row of 16 pixel rows needs at most
// three, the rest let the reading threads run ahead of the encoder.
constexpr int RingSlots = 16;
// What every slot holds once a read failed.
constexpr int FailedBand = -2;

// The finished luma rows of the bands, one row per band since every row of a
// band is the same after the cells are painted. Each band is produced by
// whoever takes it first: the encoder when it needs it, or, ahead of it, the
// conversion's reading threads.
class TLumaBands final {
public:
    TLumaBands(TBandReader& Source, TFileStream& Stream, int ReadingThreads, std::atomic<int64_t>* Counted)
        : Reader(Source)
        , SourceStream(Stream)
        , Width(Source.Picture().Width)
        , Bands(Source.BandCount())
        , RowBytes(LumaRowBytes(Width))
        , Ring(RowBytes * RingSlots)
        , BytesDone(Counted)
    {
        for (std::atomic<int>& Slot : Ready)
            Slot.store(-1, std::memory_order_relaxed);
        for (int Thread = 0; Thread < ReadingThreads; ++Thread) {
            try {
                Producers.emplace_back([this] { ReadAhead(); });
            } catch (const std::system_error&) {
                // With fewer threads, or none, the reading happens in turn.
                break;
            }
        }
    }

    ~TLumaBands() { Stop(); }
    TLumaBands(const TLumaBands&) = delete;
    TLumaBands& operator=(const TLumaBands&) = delete;

    // Ends the reading threads, if any; afterwards Failure is final.
    void Stop() noexcept
    {
        // Reading threads still inside leave.
        Halted.store(true, std::memory_order_release);
        Released.store(Bands, std::memory_order_release);
        WakeAll(Released);
        for (std::thread& Producer : Producers)
            if (Producer.joinable())
                Producer.join();
    }

    std::exception_ptr Failure() const { return ReadFailure; }

    // Rows First to First + Count - 1, each one band's luma row.
    bool Supply(int First, int Count, const uint8_t** Rows) noexcept
    {
        const int Lowest = First / CellSize;
        const int Highest = (First + Count - 1) / CellSize;
        if (!Await(Lowest, Highest))
            return false;
        for (int Row = 0; Row < Count; ++Row)
            Rows[Row] = Slot((First + Row) / CellSize);
        return true;
    }

private:
    // A reading thread's part: takes the next bands not yet
    // taken, as far as the ring has room ahead of the encoder, until none is
    // left. False when the thread had not the memory for a band reader of
    // its own.
    bool ReadAhead() noexcept
    {
        try {
            TBandReader Own(SourceStream);
            for (;;) {
                int Band = Next.load(std::memory_order_relaxed);
                if (Band >= Bands || Halted.load(std::memory_order_acquire))
                    return true;
                const int Free = Released.load(std::memory_order_acquire);
                if (Band >= Free + RingSlots) {
                    // The ring is full: wait for the encoder to move on.
                    WaitWhileEqual(Released, Free);
                    continue;
                }
                if (Next.compare_exchange_weak(Band, Band + 1, std::memory_order_relaxed))
                    Finish(Own, Band);
            }
        } catch (const std::bad_alloc&) {
            // Without memory of its own, the reading is left to the encoder.
            return false;
        } catch (const EOutOfMemory&) {
            return false;
        } catch (...) {
            Fail(std::current_exception());
        }
        return true;
    }

    uint8_t* Slot(int Band) { return Ring.data() + RowBytes * static_cast<size_t>(Band % RingSlots); }

    // Reads band Band with From and paints its luma row. Throws EReadError.
    void Produce(TBandReader& From, int Band) { PaintBandRow(From.ReadBand(Band), Width, RowBytes, Slot(Band)); }

    // Produces a band taken in turn and marks it ready. Throws EReadError.
    void Finish(TBandReader& From, int Band)
    {
        Produce(From, Band);
        CountBandBytes(BytesDone, SourceStream.Size(), Reader.Picture(), Band);
        std::atomic<int>& Marked = Ready[Band % RingSlots];
        Marked.store(Band, std::memory_order_release);
        WakeAll(Marked);
    }

    void Fail(std::exception_ptr Error) noexcept
    {
        {
            std::lock_guard Lock(Guard);
            if (!ReadFailure)
                ReadFailure = std::move(Error);
        }
        Halted.store(true, std::memory_order_release);
        // Every slot changes, so that an encoder waiting for one wakes up.
        for (std::atomic<int>& Slot : Ready) {
            Slot.store(FailedBand, std::memory_order_release);
            WakeAll(Slot);
        }
    }

    // Frees the bands below Lowest and makes sure those up to Highest are
    // ready: a band no reading thread took is produced here, in
    // order; one they took is waited for.
    bool Await(int Lowest, int Highest) noexcept
    {
        if (Lowest > Released.load(std::memory_order_relaxed)) {
            Released.store(Lowest, std::memory_order_release);
            if (!Producers.empty())
                WakeAll(Released);
        }
        try {
            for (int Band = Lowest; Band <= Highest; ++Band) {
                std::atomic<int>& Marked = Ready[Band % RingSlots];
                int Seen = Marked.load(std::memory_order_acquire);
                for (; Seen != Band; Seen = Marked.load(std::memory_order_acquire)) {
                    if (Halted.load(std::memory_order_acquire))
                        return false;
                    int Free = Next.load(std::memory_order_relaxed);
                    if (Free <= Band) {
                        if (Next.compare_exchange_weak(Free, Free + 1, std::memory_order_relaxed))
                            Finish(Reader, Free);
                    } else {
                        WaitWhileEqual(Marked, Seen);
                    }
                }
            }
        } catch (...) {
            Fail(std::current_exception());
            return false;
        }
        return true;
    }

    TBandReader& Reader;
    TFileStream& SourceStream;
    const int Width;
    const int Bands;
    const size_t RowBytes;
    std::vector<uint8_t> Ring;
    std::atomic<int64_t>* const BytesDone;

    // Guards ReadFailure.
    std::mutex Guard;
    // The band each slot holds, once it is finished; -1 before.
    std::atomic<int> Ready[RingSlots];
    // Bands below this one are no longer read by the encoder.
    std::atomic<int> Released = 0;
    // The next band not yet taken.
    std::atomic<int> Next = 0;
    // Set by a failed read, and by Stop for the reading threads.
    std::atomic<bool> Halted = false;
    std::exception_ptr ReadFailure;
    std::vector<std::thread> Producers;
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
    TBandReader Reader(Stream);
    const TPictureSize Picture = Reader.Picture();
    auto File = std::make_unique<TReplacingFile>(FileName, Options.Existing, Options.Folders, Options.Check);
    const TJpegSettings Settings { JpegQuality, false, false };
    const bool Parallel = Options.Encoder == TLumaEncoder::Fast && ParallelEncoderApplies(Settings);
    // The parallel coder on the conversion's own threads, helped by a batch's
    // idle ones when it has none; else libjpeg's, the bands read ahead.
    if (Picture.Width > 0 && Picture.Height > 0 && Parallel) {
        const int Threads = 1 + std::max(0, Options.ReadingThreads);
        EncodeMosaicInParallel(
            Stream, Picture, Threads, JpegQuality, *File, Threads == 1 ? Options.Helpers : nullptr, Options.BytesDone);
    } else if (Picture.Width > 0 && Picture.Height > 0) {
        TLumaBands Bands(Reader, Stream, Options.ReadingThreads, Options.BytesDone);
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
