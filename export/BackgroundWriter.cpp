#include "export/internal/BackgroundWriter.h"

#include "platform/SafeFile.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

// Pieces waiting at the most before Write waits.
constexpr size_t MaxWaiting = 8;
// Bytes appended between two requests to start writing them to disk.
constexpr size_t WriteBackBytes = size_t { 4 } << 20;
// Bytes appended at once, on the coding thread, before the writer's thread starts.
constexpr size_t DirectBytes = size_t { 256 } << 10;
// The file's blocks are allocated this far ahead of the bytes written.
constexpr off_t ReservedAhead = off_t { 16 } << 20;

} // namespace

TBackgroundWriter::TBackgroundWriter(TReplacingFile& Target)
    : File(Target)
{
}

TBackgroundWriter::~TBackgroundWriter() { Finish(); }

bool TBackgroundWriter::Write(void* Context, const uint8_t* Bytes, size_t Count) noexcept
{
    auto* Writer = static_cast<TBackgroundWriter*>(Context);
    if (!Writer->Thread.joinable() && !Writer->StartPast(Count)) {
        Writer->Error = Writer->Error ? Writer->Error : Writer->File.Append(Bytes, Count);
        Writer->Appended += Count;
        return Writer->Error == 0;
    }
    return Writer->Take(Bytes, Count);
}

// A small stream is appended at once: starting a thread would cost more than
// its writes. The thread starts once the stream has grown past DirectBytes.
bool TBackgroundWriter::StartPast(size_t Count) noexcept
{
    if (Appended + Count <= DirectBytes || Unthreaded)
        return false;
    try {
        Spare.reserve(MaxWaiting);
        Thread = std::thread([this] { Drain(); });
        return true;
    } catch (const std::exception&) {
        // Without the thread every piece is appended at once.
        Unthreaded = true;
        return false;
    }
}

bool TBackgroundWriter::Take(const uint8_t* Bytes, size_t Count) noexcept
{
    std::unique_lock Lock(Guard);
    Changed.wait(Lock, [&] { return Error != 0 || Pieces.size() < MaxWaiting; });
    if (Error != 0)
        return false;
    std::vector<uint8_t> Piece;
    if (!Spare.empty()) {
        Piece = std::move(Spare.back());
        Spare.pop_back();
    }
    try {
        Piece.assign(Bytes, Bytes + Count);
        Pieces.push_back(std::move(Piece));
    } catch (const std::bad_alloc&) {
        Error = ENOMEM;
        return false;
    }
    Lock.unlock();
    Changed.notify_all();
    return true;
}

void TBackgroundWriter::Drain() noexcept
{
    std::unique_lock Lock(Guard);
    for (;;) {
        Changed.wait(Lock, [&] { return Ending || !Pieces.empty(); });
        if (Pieces.empty())
            return;
        std::vector<uint8_t> Piece = std::move(Pieces.front());
        Pieces.pop_front();
        const bool Failed = Error != 0;
        Lock.unlock();
        Changed.notify_all();
        Reserve(Piece.size());
        const int Result = Failed ? 0 : File.Append(Piece.data(), Piece.size());
        SinceWriteBack += Piece.size();
        if (SinceWriteBack >= WriteBackBytes) {
            File.StartWriteBack();
            SinceWriteBack = 0;
        }
        Lock.lock();
        Error = Error ? Error : Result;
        // Within the room reserved, so that keeping it allocates nothing.
        if (Spare.size() < Spare.capacity())
            Spare.push_back(std::move(Piece));
    }
}

int TBackgroundWriter::Finish() noexcept
{
    if (Thread.joinable()) {
        {
            std::lock_guard Lock(Guard);
            Ending = true;
        }
        Changed.notify_all();
        Thread.join();
    }
    // The blocks allocated past the end are given back.
    if (Reserved > 0 && Error == 0 && ::ftruncate(File.Handle(), static_cast<off_t>(Appended)) != 0)
        Error = errno;
    Reserved = 0;
    return Error;
}

// Allocates the temporary file's blocks ahead of the writes, so that the
// file system does not allocate them piece by piece as the pages fill.
// Never for a file written straight through, whose size is not ours; where
// the file system cannot, the writes allocate as they go.
void TBackgroundWriter::Reserve(size_t Count) noexcept
{
    const off_t End = static_cast<off_t>(Appended + Count);
    Appended += Count;
    if (End <= Reserved || Unreserved || File.Folder().empty())
        return;
    if (::fallocate(File.Handle(), FALLOC_FL_KEEP_SIZE, Reserved, End - Reserved + ReservedAhead) == 0)
        Reserved = End + ReservedAhead;
    else
        Unreserved = true;
}
