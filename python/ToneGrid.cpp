/*
 * Opens the engine's input and collects its decided cells into one block of tones. Bytes from
 * memory are first copied into an anonymous file, so ReadToneGrid gets the same kind of stream
 * from either source.
 */
#include "python/ToneGrid.h"

#include "batch/Batch.h"
#include "convert/CellBands.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <cerrno>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

std::unique_ptr<TFileStream> OpenPath(const std::string& Input) { return OpenInput(Input); }

std::unique_ptr<TFileStream> OpenBytes(const void* Bytes, size_t Count, const std::string& Shown)
{
    // A file in memory, which the engine reads as it reads any other.
    TDescriptor Copy(::memfd_create("dravik-bytes", MFD_CLOEXEC));
    // An anonymous file lives in memory, so a full one (ENOSPC) counts as a lack of memory, just
    // as ENOMEM does.
    const auto Fail = [&](int Error) {
        if (Error == ENOMEM || Error == ENOSPC)
            throw EOutOfMemory(FileErrorMessage(ConvertErrorFormat, Shown, "Out of memory"));
        ThrowFileError<EWriteError>(WriteErrorFormat, Shown, Error);
    };
    if (!Copy)
        Fail(errno);
    const auto* Next = static_cast<const char*>(Bytes);
    for (size_t Left = Count; Left > 0;) {
        const ssize_t Written = ::write(Copy.Get(), Next, Left);
        if (Written < 0 && errno == EINTR)
            continue;
        // A write of nothing sets no errno and would repeat forever, so it is taken as EIO.
        if (Written <= 0)
            Fail(Written < 0 ? errno : EIO);
        // A write may take fewer bytes than asked: if it takes 6 of 10, the next starts at byte 6
        // with 4 left.
        Next += Written;
        Left -= static_cast<size_t>(Written);
    }
    return std::make_unique<TFileStream>(std::move(Copy), Shown, TFileSharing::Everyone);
}

TToneGrid ReadToneGrid(TFileStream& Stream, int Threads)
{
    try {
        TCellBands Cells(Stream, Threads);
        TToneGrid Grid { Cells.Rows(), Cells.Columns(), {} };
        const size_t Columns = static_cast<size_t>(Grid.Columns);
        // Both factors are widened before multiplying: 60000 by 60000 cells is 3.6 billion, too
        // many for a 32-bit int.
        Grid.Tones.resize(Columns * static_cast<size_t>(Grid.Rows));
        uint8_t* Row = Grid.Tones.data();
        while (const uint8_t* Tones = Cells.Next()) {
            std::copy(Tones, Tones + Columns, Row);
            Row += Columns;
        }
        Stream.CheckUnchanged();
        return Grid;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(FileErrorMessage(ConvertErrorFormat, Stream.FileName(), "Out of memory"));
    }
}
