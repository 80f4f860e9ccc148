#include "export/internal/BackgroundWriter.h"

#include "platform/SafeFile.h"

#include <cerrno>
#include <exception>
#include <new>

namespace {

// Pieces waiting at the most before Write waits.
constexpr size_t MaxWaiting = 8;
// Bytes appended between two requests to start writing them to disk.
constexpr size_t WriteBackBytes = size_t { 4 } << 20;
// Bytes appended at once, on the coding thread, before the writer's thread starts.
constexpr size_t DirectBytes = size_t { 256 } << 10;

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
        return Writer->Error == 0;
    }
    return Writer->Take(Bytes, Count);
}

// A small stream is appended at once: starting a thread would cost more than
// its writes. The thread starts once the stream has grown past DirectBytes.
bool TBackgroundWriter::StartPast(size_t Count) noexcept
{
    Appended += Count;
    if (Appended <= DirectBytes || Unthreaded)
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
    return Error;
}
