#pragma once

#include "convert/BandReader.h"
#include "convert/Conversion.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

class TFileStream;

// The cell tones of a file's bands, asked for in order. Reading threads of
// their own read them ahead: thread t reads bands t, t + Threads, ... at most
// RingSlots bands ahead of the one in use, each with a band reader of its
// own. Without threads, each band is read when it is asked for.
class TToneBands {
public:
    // Throws EFOpenError when the file is too large, EOutOfMemory.
    TToneBands(TFileStream& Stream, int Threads);
    ~TToneBands();
    TToneBands(const TToneBands&) = delete;
    TToneBands& operator=(const TToneBands&) = delete;

    const TBandReader& Reader() const { return Own; }

    // The tones of band Index (see TBandReader::ReadBand), the bands asked
    // for one after another from 0; valid until the next call. Throws
    // EReadError, also for a read that failed on a reading thread.
    const uint8_t* Band(int Index);

private:
    static constexpr int RingSlots = 16;

    void ReadAhead(int First, int Step) noexcept;
    void Stop() noexcept;
    uint8_t* Slot(int Index) { return Ring.data() + Columns * static_cast<size_t>(Index % RingSlots); }

    TFileStream& Stream;
    TBandReader Own;
    const size_t Columns;
    std::vector<uint8_t> Ring;
    // Guards what follows; Changed tells of every change.
    std::mutex Guard;
    std::condition_variable Changed;
    // The band each slot holds once it is read; -1 before.
    int Ready[RingSlots];
    // The band in use: no band RingSlots past it is read yet.
    int InUse = 0;
    // Set by Stop and by a failed read, which leaves its error in Failure.
    bool Halted = false;
    std::exception_ptr Failure;
    std::vector<std::thread> Readers;
};
