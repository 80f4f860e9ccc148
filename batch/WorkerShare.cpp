#include "batch/internal/WorkerShare.h"

#include <algorithm>

namespace {

// The workers converting tiny files at once, and the input bytes a file
// lately that call for one worker more. Measured with 20,000 files of 3 to
// 300 bytes into one folder: a few workers convert them as fast as all
// processors would and faster, while 64 files of 4 MB keep every worker.
constexpr int TinyShare = 4;
constexpr int64_t BytesPerWorker = int64_t { 16 } << 10;
// The weight of a file's bytes in the recent average.
constexpr int64_t RecentShare = 8;

} // namespace

int TWorkerShare::ShareFor(int64_t Bytes, int Workers) noexcept
{
    const int64_t More = std::min<int64_t>(Bytes / BytesPerWorker, Workers);
    return std::clamp(static_cast<int>(TinyShare + More), 1, std::max(Workers, 1));
}

void TWorkerShare::Open(int Count)
{
    Workers = std::max(Count, 1);
    Allowed = Workers;
}

void TWorkerShare::Enter()
{
    if (Busy.fetch_add(1) < Allowed.load() || Closed.load())
        return;
    --Busy;
    std::unique_lock Lock(Guard);
    ++Waiting;
    // The last worker to step back sees the others' steps: one worker at
    // least goes on while any task is left.
    Wanted.wait(Lock, [&] { return Closed.load() || Busy.load() < Allowed.load(); });
    --Waiting;
    ++Busy;
}

void TWorkerShare::Leave(int64_t Bytes)
{
    --Busy;
    Follow(Bytes);
}

// Follows the files' bytes; wakes the waiting workers once more of them may
// convert.
void TWorkerShare::Follow(int64_t Bytes) noexcept
{
    // Updates from several workers at once may lose one another's: the
    // average is a guide, not a count.
    const int64_t Before = Recent.load(std::memory_order_relaxed);
    const int64_t Now = Before < 0 ? Bytes : Before + (Bytes - Before) / RecentShare;
    Recent.store(Now, std::memory_order_relaxed);
    const int Share = ShareFor(Now, Workers);
    const int Was = Allowed.exchange(Share);
    if (Share > Was && Waiting.load() > 0) {
        std::lock_guard Lock(Guard);
        Wanted.notify_all();
    }
}

void TWorkerShare::Close()
{
    {
        std::lock_guard Lock(Guard);
        Closed = true;
    }
    Wanted.notify_all();
}
