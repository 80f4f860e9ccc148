#include "JpegExport.h"

#include "convert/BandReader.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/SafeFile.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Luma rows kept, one per band; an iMCU row of 16 pixel rows needs at most
// three, the rest let the reading threads run ahead of the encoder.
constexpr int RingSlots = 8;

// The finished luma rows of the bands, one row per band since every row of a
// band is the same after the cells are painted. Bands are produced either by
// reading threads, each taking the next band not yet taken, or on demand by
// the encoder's requests.
class TLumaBands {
public:
    TLumaBands(TBandReader& Source, TFileStream& Stream, int ReadingThreads)
        : Reader(Source), Width(Source.Picture().Width), Bands(Source.BandCount()), RowBytes(LumaRowBytes(Width)),
          Ring(RowBytes * RingSlots)
    {
        std::fill(std::begin(Ready), std::end(Ready), -1);
        for (int Thread = 0; Thread < ReadingThreads; ++Thread) {
            try {
                Producers.emplace_back([this, &Stream] { ProduceAll(Stream); });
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
        {
            std::lock_guard Lock(Guard);
            Stopping = true;
        }
        Changed.notify_all();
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
    uint8_t* Slot(int Band) { return Ring.data() + RowBytes * static_cast<size_t>(Band % RingSlots); }

    // Reads band Band with From and paints its luma row. Throws EReadError.
    void Produce(TBandReader& From, int Band)
    {
        const uint8_t* Tones = From.ReadBand(Band);
        uint8_t* Row = Slot(Band);
        for (int Left = 0, Cell = 0; Left < Width; Left += CellSize, ++Cell)
            std::memset(Row + Left, Tones[Cell], static_cast<size_t>(std::min(CellSize, Width - Left)));
        std::memset(Row + Width, Row[Width - 1], RowBytes - static_cast<size_t>(Width));
    }

    void ProduceAll(TFileStream& Stream) noexcept
    {
        try {
            TBandReader Own(Stream);
            for (;;) {
                int Band = 0;
                {
                    std::unique_lock Lock(Guard);
                    Changed.wait(Lock, [&] { return Stopping || Claimed >= Bands || Claimed < Released + RingSlots; });
                    if (Stopping || Claimed >= Bands)
                        return;
                    Band = Claimed++;
                }
                // The slot is free: the band that used it before was released.
                Produce(Own, Band);
                {
                    std::lock_guard Lock(Guard);
                    Ready[Band % RingSlots] = Band;
                }
                Changed.notify_all();
            }
        } catch (...) {
            {
                std::lock_guard Lock(Guard);
                if (!ReadFailure)
                    ReadFailure = std::current_exception();
            }
            Changed.notify_all();
        }
    }

    bool Available(int Lowest, int Highest) const
    {
        for (int Band = Lowest; Band <= Highest; ++Band)
            if (Ready[Band % RingSlots] != Band)
                return false;
        return true;
    }

    // Frees the bands below Lowest and waits until those up to Highest are ready.
    bool Await(int Lowest, int Highest) noexcept
    {
        if (Producers.empty()) {
            try {
                for (int Band = Lowest; Band <= Highest; ++Band)
                    if (Ready[Band % RingSlots] != Band) {
                        Produce(Reader, Band);
                        Ready[Band % RingSlots] = Band;
                    }
            } catch (...) {
                ReadFailure = std::current_exception();
                return false;
            }
            return true;
        }
        std::unique_lock Lock(Guard);
        Released = Lowest;
        Changed.notify_all();
        Changed.wait(Lock, [&] { return Available(Lowest, Highest) || ReadFailure; });
        return Available(Lowest, Highest);
    }

    TBandReader& Reader;
    const int Width;
    const int Bands;
    const size_t RowBytes;
    std::vector<uint8_t> Ring;

    std::mutex Guard;
    std::condition_variable Changed;
    // The band each slot holds, once it is finished; -1 before.
    int Ready[RingSlots];
    int Claimed = 0;
    int Released = 0;
    bool Stopping = false;
    std::exception_ptr ReadFailure;
    std::vector<std::thread> Producers;
};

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

TPictureSize ConvertStreamToUncommittedJpeg(TFileStream& Stream, const std::string& FileName,
                                            std::unique_ptr<TReplacingFile>& Output, int ReadingThreads,
                                            TLumaEncoder Encoder)
{
    TBandReader Reader(Stream);
    const TPictureSize Picture = Reader.Picture();
    auto File = std::make_unique<TReplacingFile>(FileName);
    if (Picture.Width > 0 && Picture.Height > 0) {
        TLumaBands Bands(Reader, Stream, ReadingThreads);
        TFileWriter Writer{File.get()};
        const TJpegSettings Settings{JpegQuality, false, false};
        try {
            CompressLuma(Settings, Picture.Width, Picture.Height, SupplyBands, &Bands, WriteToFile, &Writer, Encoder);
        } catch (const EJPEG&) {
            // An abandoned compression reports the failure that abandoned it.
            Bands.Stop();
            if (Bands.Failure())
                std::rethrow_exception(Bands.Failure());
            if (Writer.Error != 0)
                File->ThrowWriteError(Writer.Error);
            throw;
        }
    }
    Output = std::move(File);
    return Picture;
}

TPictureSize ConvertStreamToJpeg(TFileStream& Stream, const std::string& FileName, int ReadingThreads,
                                 TLumaEncoder Encoder)
{
    std::unique_ptr<TReplacingFile> Output;
    const TPictureSize Picture = ConvertStreamToUncommittedJpeg(Stream, FileName, Output, ReadingThreads, Encoder);
    Output->Commit();
    return Picture;
}
