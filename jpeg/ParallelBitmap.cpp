/*
 * Compresses a bitmap as a luma-only JPEG without first scanning it for colour: each row is
 * checked for grayness as a coding thread asks for it. Supply passes each request to Rows, which
 * fills the asking worker's own buffer, so the workers share only the bitmap and the NotGray flag.
 * A coloured row sets that flag and abandons the coding, and the resulting EJPEG is turned into a
 * false return.
 */
#include "jpeg/ParallelEncoder.h"

#include "jpeg/internal/Compressor.h"
#include "jpeg/internal/GrayRows.h"
#include "jpeg/internal/LibjpegProbe.h"

#include "platform/Errors.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Each worker's 16 luma rows, gathered from the bitmap's rows as they are
// asked for. A row equal to the one above it is handed out as the same
// pointer, which lets the coder look at the rows of a mosaic's band once.
struct TBitmapRows {
    const TBitmap& Bitmap;
    const size_t RowBytes;
    std::vector<std::unique_ptr<uint8_t[]>> Buffers;
    std::atomic<bool> NotGray = false;

    TBitmapRows(const TBitmap& Source, int Threads)
        : Bitmap(Source)
        , RowBytes(LumaRowBytes(Source.Width()))
    {
        for (int Thread = 0; Thread < Threads; ++Thread)
            Buffers.push_back(std::make_unique<uint8_t[]>(RowBytes * McuSide));
    }

    bool Rows(int Worker, int McuRow, const uint8_t** Rows)
    {
        uint8_t* Buffer = Buffers[static_cast<size_t>(Worker)].get();
        const int Width = Bitmap.Width();
        for (int Row = 0; Row < McuSide; ++Row) {
            // Rows below the picture repeat its last one: with height 20, MCU row 1 starts at 16,
            // so Row 3 to 15 all give Y = 19, and from Row 4 on the pointer is reused.
            const int Y = std::min(McuSide * McuRow + Row, Bitmap.Height() - 1);
            if (Row > 0 && Y == std::min(McuSide * McuRow + Row - 1, Bitmap.Height() - 1)) {
                Rows[Row] = Rows[Row - 1];
                continue;
            }
            const uint8_t* Line = Bitmap.ScanLine(Y);
            if (!RowIsGray(Line, static_cast<size_t>(Width) * 3)) {
                NotGray = true;
                return false;
            }
            uint8_t* Target = Buffer + RowBytes * static_cast<size_t>(Row);
            TakeFirstBytes(Line, Width, Target);
            std::memset(Target + Width, Target[Width - 1], RowBytes - static_cast<size_t>(Width));
            // Rows[Row - 1] may itself point further up, so a run of equal rows shares its first
            // copy. KeyOfBlock compares these pointers to skip repeats.
            Rows[Row] = Row > 0 && std::memcmp(Target, Rows[Row - 1], RowBytes) == 0 ? Rows[Row - 1] : Target;
        }
        return true;
    }

    static bool Supply(void* Context, int Worker, int McuRow, const uint8_t** Rows) noexcept
    {
        return static_cast<TBitmapRows*>(Context)->Rows(Worker, McuRow, Rows);
    }
};

} // namespace

bool CompressGrayBitmapParallel(
    const TJpegSettings& Settings, const TBitmap& Bitmap, int Threads, TByteWriter Write, void* WriteContext)
{
    if (Bitmap.Empty())
        return true;
    std::unique_ptr<TBitmapRows> Rows;
    try {
        Rows = std::make_unique<TBitmapRows>(Bitmap, std::max(1, Threads));
    } catch (const std::bad_alloc&) {
        ThrowJpegError(Entropy::FaultCode(Entropy::TFault::Memory));
    }
    TBitmapRows& Source = *Rows;
    // Same thread count as the buffers above, so every worker index has its buffer.
    const TParallelJob Job { Bitmap.Width(), Bitmap.Height(), TBitmapRows::Supply, &Source, std::max(1, Threads), 0 };
    try {
        CompressLumaParallel(Settings, Job, Write, WriteContext);
    } catch (const EJPEG&) {
        // A refused write also arrives as EJPEG; only the flag tells colour apart from a real
        // failure.
        if (Source.NotGray)
            return false;
        throw;
    }
    return true;
}
