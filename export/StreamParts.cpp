#include "export/internal/StreamParts.h"

#include "platform/SafeFile.h"

#include <algorithm>
#include <cstring>

void CountBandBytes(std::atomic<int64_t>* BytesDone, int64_t Size, TPictureSize Picture, int Band)
{
    if (!BytesDone)
        return;
    const int64_t BandBytes = int64_t { Picture.Width } * 3 * CellSize;
    const int64_t Start = std::min(Size, BandBytes * Band);
    BytesDone->fetch_add(std::min(Size, Start + BandBytes) - Start, std::memory_order_relaxed);
}

void PaintBandRow(const uint8_t* Tones, int Width, size_t RowBytes, uint8_t* Row) noexcept
{
    for (int Left = 0, Cell = 0; Left < Width; Left += CellSize, ++Cell)
        std::memset(Row + Left, Tones[Cell], static_cast<size_t>(std::min(CellSize, Width - Left)));
    std::memset(Row + Width, Row[Width - 1], RowBytes - static_cast<size_t>(Width));
}

void RethrowAbandoned(const std::exception_ptr& ReadFailure, int WriteError, const TReplacingFile& File)
{
    if (ReadFailure)
        std::rethrow_exception(ReadFailure);
    if (WriteError != 0)
        File.ThrowWriteError(WriteError);
    throw;
}
