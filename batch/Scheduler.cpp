#include "Batch.h"

#include "GroupCommit.h"
#include "Processors.h"
#include "ReadAheadHelpers.h"

#include "export/StreamExport.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/Wait.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace {

// The most converted files of a batch waiting for their commit, each holding
// its output open.
constexpr size_t MaxPendingCommits = 64;
// The size each thread's own malloc heap starts with, in bytes; see Start.
constexpr int WorkerHeapBytes = 4 << 20;
constexpr size_t NoTask = SIZE_MAX;

// Converts Task's input into its output, left to be committed; the sizes go
// to Outcome as soon as they are known.
TUncommittedJpeg ConvertUncommitted(
    const TBatchTask& Task, int ReadingThreads, THelpDesk* Helpers, TFileOutcome& Outcome)
{
    TFileStream Stream(Task.Input);
    Outcome.Bytes = Stream.Size();
    TUncommittedJpeg Written
        = ConvertStreamToUncommittedJpeg(Stream, Task.Output, { ReadingThreads, TLumaEncoder::Fast, Helpers });
    Outcome.Picture = Written.Picture;
    return Written;
}

std::exception_ptr NameTakenFailure(const TBatchTask& Task) noexcept
{
    try {
        return std::make_exception_ptr(EFCreateError(FileErrorMessage(CreateErrorFormat, FullPath(Task.Output),
            "Another input of this batch was already saved under this name")));
    } catch (...) {
        return std::current_exception();
    }
}

// One task of the batch and what became of it.
struct TSlot {
    TBatchTask Task;
    // Earlier tasks that must finish first: one reading the same file, one
    // writing the same output name.
    size_t AfterInput = NoTask;
    size_t AfterOutput = NoTask;
    TFileOutcome Outcome;
    bool Finished = false;
    // A picture was saved under this task's output name by it or before it.
    bool NameTaken = false;
};

// A converted file of a parallel batch, waiting for its commit.
struct TWritten {
    size_t Index;
    std::unique_ptr<TReplacingFile> File;
};

class TScheduler {
public:
    TScheduler(int JobCount, TBatchReporter& Receiver)
        : Jobs(JobCount)
        , Reporter(Receiver)
    {
    }
    ~TScheduler() { Stop(); }
    TScheduler(const TScheduler&) = delete;
    TScheduler& operator=(const TScheduler&) = delete;

    bool Run(TTaskSource& Source);

private:
    void Load(TTaskSource& Source);
    void Chain(size_t Index);
    void Start(int Workers);
    void Work() noexcept;
    void AwaitEarlier(const TSlot& Slot);
    bool NameTakenBefore(const TSlot& Slot) const
    {
        return Slot.AfterOutput != NoTask && Slots[Slot.AfterOutput].NameTaken;
    }
    void Convert(size_t Index) noexcept;
    void ConvertAndQueue(size_t Index) noexcept;
    void MarkFinished(size_t Index);
    void Commit() noexcept;
    void CommitGroup() noexcept;
    void AwaitFinished(size_t Index);
    void Stop() noexcept;

    const int Jobs;
    TBatchReporter& Reporter;
    std::vector<TSlot> Slots;
    // The last task writing each output name and reading each file.
    std::map<std::string, size_t> Writers;
    std::map<std::pair<dev_t, ino_t>, size_t> Readers;
    int ReadingThreads = 0;

    std::mutex Guard;
    std::condition_variable TaskFinished;
    std::condition_variable Committable;
    std::condition_variable Room;
    // Both hold room for MaxPendingCommits files from the start.
    std::vector<TWritten> Pending;
    std::vector<TWritten> Group;
    // The conversions running, for the workers with nothing left to convert.
    TConversionHelpers Helpers;
    // Files the commits replaced, freed by the calling thread, which only waits otherwise.
    TReplacedFiles Replaced;
    bool Committing = false;
    bool Stopping = false;

    // Tasks are taken in order, so the tasks one waits for were taken earlier
    // and finish.
    std::atomic<size_t> Next = 0;
    std::atomic<int> Started = 0;
    std::atomic<bool> Cancelled = false;
    TWorkerPlacement Placement;
    std::thread Committer;
    std::vector<std::thread> Threads;
};

bool TScheduler::Run(TTaskSource& Source)
{
    Load(Source);
    const int Workers = static_cast<int>(std::min<size_t>(static_cast<size_t>(Jobs), Slots.size()));
    // Fewer files than processors leave processors to read ahead with. The
    // last files of a longer batch get no reading threads of their own:
    // started while the other workers are still busy, those would only slow
    // them down. The workers read ahead for them once they are idle instead.
    ReadingThreads = ReadingThreadsFor(Jobs, static_cast<size_t>(Workers));
    if (Workers > 1)
        Start(Workers);
    bool AllDone = true;
    for (size_t Index = 0; Index < Slots.size(); ++Index) {
        TSlot& Slot = Slots[Index];
        Reporter.Awaiting(Index, Slot.Task);
        if (Threads.empty()) {
            Convert(Index);
            Slot.Finished = true;
        } else {
            AwaitFinished(Index);
        }
        AllDone = AllDone && Slot.Outcome.Done;
        Reporter.Finished(Index, Slot.Task, Slot.Outcome);
    }
    Stop();
    return AllDone;
}

void TScheduler::Load(TTaskSource& Source)
{
    TSlot Slot;
    while (Source.Next(Slot.Task)) {
        Slots.push_back(std::move(Slot));
        Chain(Slots.size() - 1);
    }
}

// An input is opened with an exclusive lock, and two opens at once would
// make the later one fail where a one-at-a-time run succeeds. Two inputs with
// the same output name would overwrite each other's picture; a name is taken
// only once a picture was saved under it.
void TScheduler::Chain(size_t Index)
{
    TSlot& Slot = Slots[Index];
    const auto [Writer, NewName] = Writers.try_emplace(FullPath(Slot.Task.Output), Index);
    if (!NewName)
        Slot.AfterOutput = std::exchange(Writer->second, Index);
    struct stat Status { };
    if (::stat(Slot.Task.Input.c_str(), &Status) == 0) {
        const auto [Reader, NewFile] = Readers.try_emplace({ Status.st_dev, Status.st_ino }, Index);
        if (!NewFile)
            Slot.AfterInput = std::exchange(Reader->second, Index);
    }
}

// With several threads the outputs are committed on a thread of their own,
// as many together as are waiting: the workers go on converting meanwhile,
// and the outputs share their flushes to disk.
void TScheduler::Start(int Workers)
{
    try {
        Pending.reserve(MaxPendingCommits);
        Group.reserve(MaxPendingCommits);
        Committer = std::thread([this] { Commit(); });
        Committing = true;
    } catch (...) {
        // Each worker then commits its own outputs.
    }
    // Each worker's allocations come from a heap of its own. Started large,
    // the heaps need not grow while the first files convert: each growth
    // changes the memory map, which stalls the page faults of every other
    // thread. Pages not touched cost no memory.
    ::mallopt(M_TOP_PAD, WorkerHeapBytes);
    // The workers start together once all exist: a worker already converting
    // would slow down the creation of the next one, both changing the memory
    // map. They are woken all at once, not one after another as a lock handed
    // on would.
    for (int Worker = 0; Worker < Workers; ++Worker) {
        try {
            Threads.emplace_back([this] { Work(); });
        } catch (...) {
            break;
        }
    }
    Started = 1;
    WakeAll(Started);
}

void TScheduler::Work() noexcept
{
    Placement.Pin();
    while (Started.load() == 0)
        WaitWhileEqual(Started, 0);
    Placement.Free();
    for (;;) {
        const size_t Index = Next.fetch_add(1);
        if (Index >= Slots.size() || Cancelled) {
            // With no file left, the worker reads ahead for the last ones.
            while (Helpers.HelpOne()) { }
            return;
        }
        AwaitEarlier(Slots[Index]);
        if (Committing) {
            ConvertAndQueue(Index);
        } else {
            Convert(Index);
            MarkFinished(Index);
        }
    }
}

void TScheduler::AwaitEarlier(const TSlot& Slot)
{
    if (Slot.AfterInput == NoTask && Slot.AfterOutput == NoTask)
        return;
    std::unique_lock Lock(Guard);
    TaskFinished.wait(Lock, [&] {
        return (Slot.AfterInput == NoTask || Slots[Slot.AfterInput].Finished)
            && (Slot.AfterOutput == NoTask || Slots[Slot.AfterOutput].Finished);
    });
}

// Converts and commits a task whose earlier tasks have finished.
void TScheduler::Convert(size_t Index) noexcept
{
    TSlot& Slot = Slots[Index];
    const bool Taken = NameTakenBefore(Slot);
    if (Taken)
        Slot.Outcome.Failure = NameTakenFailure(Slot.Task);
    else
        Slot.Outcome = ConvertFile(Slot.Task, ReadingThreads);
    Slot.NameTaken = Taken || Slot.Outcome.Done;
}

// Converts a task and hands its output to the committing thread.
void TScheduler::ConvertAndQueue(size_t Index) noexcept
{
    TSlot& Slot = Slots[Index];
    TWritten Written { Index, nullptr };
    if (NameTakenBefore(Slot)) {
        Slot.Outcome.Failure = NameTakenFailure(Slot.Task);
        Slot.NameTaken = true;
    } else {
        try {
            Written.File = ConvertUncommitted(Slot.Task, ReadingThreads, &Helpers, Slot.Outcome).File;
        } catch (...) {
            Slot.Outcome.Failure = std::current_exception();
        }
    }
    if (!Written.File) {
        MarkFinished(Index);
        return;
    }
    {
        std::unique_lock Lock(Guard);
        Room.wait(Lock, [&] { return Pending.size() < MaxPendingCommits; });
        Pending.push_back(std::move(Written));
    }
    Committable.notify_one();
}

void TScheduler::MarkFinished(size_t Index)
{
    {
        std::lock_guard Lock(Guard);
        Slots[Index].Finished = true;
    }
    TaskFinished.notify_all();
}

// The committing thread: takes every file waiting and commits them together.
void TScheduler::Commit() noexcept
{
    for (;;) {
        {
            std::unique_lock Lock(Guard);
            Committable.wait(Lock, [&] { return Stopping || !Pending.empty(); });
            if (Pending.empty())
                return;
            Group.swap(Pending);
        }
        Room.notify_all();
        CommitGroup();
        Group.clear();
    }
}

void TScheduler::CommitGroup() noexcept
{
    std::vector<std::exception_ptr> Failures;
    // What failed the whole group before any file of it was committed.
    std::exception_ptr Failure;
    TReplacedFiles GroupReplaced;
    try {
        std::vector<TReplacingFile*> Files;
        for (const TWritten& Written : Group)
            Files.push_back(Written.File.get());
        Failures = CommitTogether(Files, GroupReplaced);
    } catch (...) {
        Failure = std::current_exception();
    }
    for (size_t Member = 0; Member < Group.size(); ++Member) {
        TSlot& Slot = Slots[Group[Member].Index];
        Slot.Outcome.Failure = Failure ? Failure : Failures[Member];
        Slot.Outcome.Done = !Slot.Outcome.Failure;
        Slot.NameTaken = Slot.Outcome.Done;
        // A failed output's temporary is gone before the task counts as finished.
        Group[Member].File.reset();
    }
    {
        std::lock_guard Lock(Guard);
        for (const TWritten& Written : Group)
            Slots[Written.Index].Finished = true;
        Replaced.Take(GroupReplaced);
    }
    TaskFinished.notify_all();
}

// Waits for task Index, freeing replaced files meanwhile.
void TScheduler::AwaitFinished(size_t Index)
{
    std::unique_lock Lock(Guard);
    for (;;) {
        TaskFinished.wait(Lock, [&] { return Slots[Index].Finished || !Replaced.Empty(); });
        if (Replaced.Empty())
            return;
        TReplacedFiles Freed(std::move(Replaced));
        Lock.unlock();
        Freed.Release();
        Lock.lock();
    }
}

// Lets the workers finish the tasks they took, and ends every thread.
void TScheduler::Stop() noexcept
{
    Cancelled = true;
    Started = 1;
    WakeAll(Started);
    for (std::thread& Thread : Threads)
        if (Thread.joinable())
            Thread.join();
    if (Committer.joinable()) {
        {
            std::lock_guard Lock(Guard);
            Stopping = true;
        }
        Committable.notify_all();
        Committer.join();
    }
}

} // namespace

bool TTaskList::Next(TBatchTask& Task)
{
    if (Taken >= Tasks.size())
        return false;
    Task = std::move(Tasks[Taken++]);
    return true;
}

bool RunBatch(TTaskSource& Source, int Jobs, TBatchReporter& Reporter)
{
    TScheduler Scheduler(Jobs, Reporter);
    return Scheduler.Run(Source);
}

TFileOutcome ConvertFile(const TBatchTask& Task, int ReadingThreads) noexcept
{
    TFileOutcome Outcome;
    try {
        TUncommittedJpeg Written = ConvertUncommitted(Task, ReadingThreads, nullptr, Outcome);
        Written.File->Commit();
        Outcome.Done = true;
    } catch (...) {
        Outcome.Failure = std::current_exception();
    }
    return Outcome;
}
