/*
 * Reads a file's cell tones ahead through a ring of slots, its state shared under one mutex. A
 * reading thread waits until its band is less than RingSlots past the one in use, copies it into
 * its slot and marks it; Band moves that window and waits for the mark. Small files and failed
 * thread starts fall back to direct reads.
 */
#include "ToneBands.h"

#include "platform/Errors.h"

#include <algorithm>
#include <cstring>
#include <system_error>

TToneBands::TToneBands(TFileStream& Source, int Threads)
    : Stream(Source)
    , Own(Source)
    , Columns(static_cast<size_t>(Own.CellColumns()))
{
    std::fill(std::begin(Ready), std::end(Ready), -1);
    // Below 32 bands no thread starts, and Ring can stay empty because Band then uses no slot.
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
    // A thread that could not be started leaves its bands to be read when
    // asked for, by the calling thread alone.
    if (static_cast<int>(Readers.size()) < Threads)
        Stop();
}

TToneBands::~TToneBands() { Stop(); }

void TToneBands::Stop() noexcept
{
    {
        std::lock_guard Lock(Guard);
        Halted = true;
    }
    Changed.notify_all();
    for (std::thread& Reader : Readers)
        if (Reader.joinable())
            Reader.join();
    // An empty Readers is what switches Band to reading with Own.
    Readers.clear();
}

const uint8_t* TToneBands::Band(int Index)
{
    if (Readers.empty())
        return Own.ReadBand(Index);
    std::unique_lock Lock(Guard);
    // This gives up the previous band's slot: once InUse is 5, band 20 may overwrite band 4 in
    // slot 4.
    InUse = Index;
    Changed.notify_all();
    Changed.wait(Lock, [&] { return Ready[Index % RingSlots] == Index || Failure; });
    // A band already marked is still handed out after another one failed; the error surfaces at
    // the first band not ready.
    if (Ready[Index % RingSlots] != Index)
        std::rethrow_exception(Failure);
    return Slot(Index);
}

void TToneBands::ReadAhead(int First, int Step) noexcept
{
    try {
        TBandReader Mine(Stream);
        for (int Index = First; Index < Own.BandCount(); Index += Step) {
            {
                std::unique_lock Lock(Guard);
                Changed.wait(Lock, [&] { return Halted || Index < InUse + RingSlots; });
                if (Halted)
                    return;
            }
            // The slot is this thread's until the band is marked ready.
            std::memcpy(Slot(Index), Mine.ReadBand(Index), Columns);
            {
                std::lock_guard Lock(Guard);
                Ready[Index % RingSlots] = Index;
            }
            Changed.notify_all();
        }
    } catch (...) {
        {
            std::lock_guard Lock(Guard);
            if (!Failure)
                Failure = std::current_exception();
            Halted = true;
        }
        Changed.notify_all();
    }
}
