/*
 * Counts converted input bytes for progress and picks the exception that ends an abandoned export,
 * a read failure going before a write error.
 */
#include "export/internal/StreamParts.h"

#include "platform/SafeFile.h"

#include <algorithm>

void CountBandBytes(std::atomic<int64_t>* BytesDone, int64_t Size, TPictureSize Picture, int Band)
{
    if (!BytesDone)
        return;
    const int64_t BandBytes = int64_t { Picture.Width } * 3 * CellSize;
    const int64_t Start = std::min(Size, BandBytes * Band);
    BytesDone->fetch_add(std::min(Size, Start + BandBytes) - Start, std::memory_order_relaxed);
}

void RethrowAbandoned(const std::exception_ptr& ReadFailure, int WriteError, const TReplacingFile& File)
{
    if (ReadFailure)
        std::rethrow_exception(ReadFailure);
    if (WriteError != 0)
        File.ThrowWriteError(WriteError);
    // Needs a caller inside a catch handler; otherwise std::terminate runs.
    throw;
}
