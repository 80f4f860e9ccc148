#include "ToneBands.h"

#include "platform/Errors.h"

#include <cstring>
#include <system_error>

TToneBands::TToneBands(TFileStream& Source, int Threads)
    : Stream(Source)
    , Own(Source)
    , Columns(static_cast<size_t>(Own.CellColumns()))
{
    for (std::atomic<int>& Slot : Ready)
        Slot.store(-1, std::memory_order_relaxed);
    if (Own.BandCount() < 2 * RingSlots)
        return;
    Ring.resize(Columns * RingSlots);
    for (int Thread = 0; Thread < Threads; ++Thread) {
        try {
            Readers.emplace_back([this, Thread, Threads] { ReadAhead(Thread, Threads); });
        } catch (const std::system_error&) {
            break;
        }
    }
    // A thread that could not be started leaves its bands to be read when asked.
    if (static_cast<int>(Readers.size()) < Threads)
        Stop();
}

TToneBands::~TToneBands() { Stop(); }

void TToneBands::Stop() noexcept
{
    Halted.store(true, std::memory_order_release);
    InUse.store(Own.BandCount(), std::memory_order_release);
    InUse.notify_all();
    for (std::thread& Reader : Readers)
        if (Reader.joinable())
            Reader.join();
    Readers.clear();
}

const uint8_t* TToneBands::Band(int Index)
{
    if (Readers.empty())
        return Own.ReadBand(Index);
    InUse.store(Index, std::memory_order_release);
    InUse.notify_all();
    std::atomic<int>& Marked = Ready[Index % RingSlots];
    for (int Seen = Marked.load(std::memory_order_acquire); Seen != Index;
         Seen = Marked.load(std::memory_order_acquire)) {
        if (Failed.load(std::memory_order_acquire)) {
            std::lock_guard Lock(Guard);
            std::rethrow_exception(Failure);
        }
        Marked.wait(Seen, std::memory_order_acquire);
    }
    return Slot(Index);
}

void TToneBands::ReadAhead(int First, int Step) noexcept
{
    try {
        TBandReader Mine(Stream);
        for (int Index = First; Index < Own.BandCount(); Index += Step) {
            for (int Used = InUse.load(std::memory_order_acquire); Index >= Used + RingSlots;
                 Used = InUse.load(std::memory_order_acquire))
                InUse.wait(Used, std::memory_order_acquire);
            if (Halted.load(std::memory_order_acquire))
                return;
            std::memcpy(Slot(Index), Mine.ReadBand(Index), Columns);
            Ready[Index % RingSlots].store(Index, std::memory_order_release);
            Ready[Index % RingSlots].notify_all();
        }
    } catch (...) {
        {
            std::lock_guard Lock(Guard);
            if (!Failure)
                Failure = std::current_exception();
        }
        Halted.store(true, std::memory_order_release);
        Failed.store(true, std::memory_order_release);
        for (std::atomic<int>& Slot : Ready) {
            Slot.fetch_sub(RingSlots, std::memory_order_release);
            Slot.notify_all();
        }
    }
}
