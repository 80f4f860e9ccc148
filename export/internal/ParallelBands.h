#pragma once

// The mosaic's rows for the parallel coder, straight from the file. Internal
// to the export.

#include "convert/BandReader.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

class TFileStream;
class TReplacingFile;
class THelpDesk;

// Each coding thread reads the bands of cells its MCU rows cover with a band
// reader of its own, paints each band's luma row once (every row of a band is
// the same) and keeps the last few: consecutive MCU rows share bands.
class TParallelBands {
public:
    // BytesDone, when given, counts the input's bytes of the bands read.
    TParallelBands(TFileStream& Stream, TPictureSize Picture, int Workers, std::atomic<int64_t>* BytesDone = nullptr);
    ~TParallelBands();
    TParallelBands(const TParallelBands&) = delete;
    TParallelBands& operator=(const TParallelBands&) = delete;

    // A TMcuRowSupplier; Context is the TParallelBands.
    static bool Supply(void* Context, int Worker, int McuRow, const uint8_t** Rows) noexcept;

    // The MCUs of a part: PlanMcusPerPart's for the workers, in multiples of
    // McuRowsAligned MCU rows where the picture's width allows, so that no
    // band of cells is read by two threads.
    int64_t McusPerPart() const;

    // The failure that made Supply refuse, if any.
    std::exception_ptr Failure() const;

private:
    struct TThreadBands;
    bool Rows(int Worker, int McuRow, const uint8_t** Rows);
    const uint8_t* BandRow(TThreadBands& Own, int Band);

    TFileStream& Stream;
    const TPictureSize Picture;
    const size_t RowBytes;
    std::atomic<int64_t>* const BytesDone;
    std::vector<std::unique_ptr<TThreadBands>> Workers;
    mutable std::mutex Guard;
    std::exception_ptr ReadFailure;
};

// Encodes the mosaic of the stream's Picture into File on Threads coding
// threads (the calling one among them) with the parallel coder; offered to
// Helpers, when given, whose threads may then code parts too; BytesDone, when
// given, counts the input's bytes read.
// Throws EReadError, EOutOfMemory, EWriteError or EJPEG.
void EncodeMosaicInParallel(TFileStream& Stream, TPictureSize Picture, int Threads, int Quality, TReplacingFile& File,
    THelpDesk* Helpers = nullptr, std::atomic<int64_t>* BytesDone = nullptr);
