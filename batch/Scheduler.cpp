#include "batch/Batch.h"

#include "batch/internal/FileConversion.h"
#include "batch/internal/GroupCommit.h"
#include "batch/internal/MemoryGate.h"
#include "batch/internal/Processors.h"

#include "batch/internal/ReadAheadHelpers.h"
#include "batch/internal/TaskWindow.h"
#include "platform/Threads.h"

#include "export/Streaming.h"
#include "platform/Errors.h"
#include "platform/FolderCache.h"
#include "platform/Process.h"
#include "platform/Wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// The most converted files of a batch waiting for their commit, each holding
// its output open.
constexpr size_t MaxPendingCommits = 256;
// How long the first file of a group waits at the most for others to join
// it, so that small files share a flush even when they are converted one at
// a time.
constexpr std::chrono::milliseconds GatheringTime { 20 };
// A group is committed at once when this many files wait for it, or files
// read from this many bytes of input; else when no worker has a file to
// convert at all, or after the gathering time. The committing thread is woken once
// a group, not once a file.
constexpr size_t GroupFiles = 256;
constexpr int64_t GroupBytes = int64_t { 8 } << 20;
// Descriptors kept free for the moments a file is opened besides a task's
// own, and for the program's standard streams' needs.
constexpr int64_t ReservedDescriptors = 4;
// A worker holds its input, its output and the output's folder open, and
// while it follows a name, two folders more for a moment.
constexpr int64_t DescriptorsPerWorker = 5;
// A file waiting for its commit holds its output and the output's folder.
constexpr int64_t DescriptorsPerCommit = 2;

// The descriptors the tasks may share: those left, less the reserve and the
// folders the batch's folder cache may keep open.
int64_t DescriptorsForTasks() noexcept
{
    return DescriptorsLeft() - ReservedDescriptors - static_cast<int64_t>(TFolderCache::MostKept());
}
// The tasks pulled from the source and not yet reported, at most: enough for
// every worker, the commits waiting and the outcomes not yet shown, and
// independent of the length of the batch.
constexpr size_t MinimumWindow = 256;
constexpr size_t WindowPerJob = 4;

std::exception_ptr NameTakenFailure(const TBatchTask& Task) noexcept
{
    try {
        return std::make_exception_ptr(EFCreateError(FileErrorMessage(CreateErrorFormat, FullPath(Task.Output),
            "Another input of this batch was already saved under this name")));
    } catch (...) {
        return std::current_exception();
    }
}

// A converted file of a parallel batch, waiting for its commit.
struct TWritten {
    size_t Index;
    std::unique_ptr<TReplacingFile> File;
};

class TScheduler {
public:
    TScheduler(int JobCount, const TBatchOutput& Settings, TBatchReporter& Receiver)
        : Jobs(JobCount)
        , Output(Settings)
        , Reporter(Receiver)
        , Window(std::max(MinimumWindow, WindowPerJob * static_cast<size_t>(JobCount) + 2 * MaxPendingCommits), Guard,
              Inputs, Folders)
    {
    }
    ~TScheduler() { Stop(); }
    TScheduler(const TScheduler&) = delete;
    TScheduler& operator=(const TScheduler&) = delete;

    bool Run(TTaskSource& Source);

private:
    int FitDescriptors(int Workers) noexcept;
    void Start(int Workers);
    void Work() noexcept;
    void AwaitEarlier(const TTaskSlot& Slot);
    void Convert(size_t Index) noexcept;
    void ConvertAndQueue(size_t Index) noexcept;
    void MarkFinished(size_t Index);
    bool GroupReady() const;
    void Commit() noexcept;
    void CommitGroup() noexcept;
    void AwaitFinished(size_t Index);
    void Stop() noexcept;

    const int Jobs;
    const TBatchOutput Output;
    TBatchReporter& Reporter;
    int ReadingThreads = 0;

    std::mutex Guard;
    // The folders the batch reads from and writes into, walked once; they
    // outlive every file below.
    TFolderCache Folders;
    // Every file the batch reads, which no output may replace.
    TInputIdentities Inputs;
    TTaskWindow Window;
    std::condition_variable TaskFinished;
    std::condition_variable Committable;
    std::condition_variable Room;
    // Both hold room for MaxPendingCommits files from the start.
    std::vector<TWritten> Pending;
    std::vector<TWritten> Group;
    // The conversions running, for the workers with nothing left to convert.
    TConversionHelpers Helpers;
    // Fewer conversions at once once memory runs short.
    TMemoryGate Gate;
    // How the committing thread flushes its groups.
    TFlushChoice Flushing;
    // Files the commits replaced, freed by the calling thread, which only waits otherwise.
    TReplacedFiles Replaced;
    // Bounds that keep the batch within its descriptor limit.
    size_t MaxPending = MaxPendingCommits;
    size_t MaxHeld = SIZE_MAX;
    // Replaced files the calling thread is freeing.
    size_t Releasing = 0;
    bool Committing = false;
    bool Stopping = false;
    // The committing thread waits for files.
    bool CommitterWaiting = false;
    // The input bytes of the files in Pending.
    int64_t PendingBytes = 0;
    // Workers not yet done with every task, and those waiting for an earlier
    // task, which may be waiting for its commit.
    size_t Working = 0;
    int AwaitingEarlier = 0;

    std::atomic<int> Started = 0;
    TWorkerPlacement Placement;
    std::thread Committer;
    std::vector<std::thread> Threads;
};

bool TScheduler::Run(TTaskSource& Source)
{
    // A batch that fits the window is pulled whole before the start, so that
    // its length is known: fewer files than processors leave processors to
    // read ahead with. The last files of a longer batch get no reading
    // threads of their own: started while the other workers are still busy,
    // those would only slow them down. The workers read ahead for them once
    // they are idle instead.
    // With descriptors for one conversion only, the source, which may open
    // a file for a moment, is pulled between conversions.
    Source.IdentifyAhead(Inputs);
    const bool Few = DescriptorsForTasks() < DescriptorsPerWorker + 1;
    const size_t Known = Window.Start(Source, !Few);
    const int Workers = Few ? 1 : FitDescriptors(static_cast<int>(std::min<size_t>(static_cast<size_t>(Jobs), Known)));
    ReadingThreads = DecideThreads({ .Asked = Jobs, .Conversions = Workers }).Threads - 1;
    Gate.Open(Workers);
    // One file is converted and committed on the calling thread. With more,
    // even on one worker, the outputs are committed in groups off the
    // converting thread, sharing their flushes to disk; not with
    // descriptors so few that the calling thread pulls between conversions.
    if (Known > 1 && !Few)
        Start(Workers);
    bool AllDone = true;
    for (size_t Index = 0; Window.AwaitTask(Index, true); ++Index) {
        TTaskSlot& Slot = Window[Index];
        Reporter.Awaiting(Index, Slot.Task);
        if (Threads.empty()) {
            Convert(Index);
            Slot.Finished = true;
        } else {
            AwaitFinished(Index);
        }
        AllDone = AllDone && (Slot.Outcome.Done || Slot.Outcome.Kept);
        Reporter.Finished(Index, Slot.Task, Slot.Outcome);
        Window.Retire(Index);
    }
    Stop();
    if (Window.SourceFailure())
        std::rethrow_exception(Window.SourceFailure());
    return AllDone;
}

// Each worker holds a few descriptors, each file waiting for its commit or
// being committed two, each replaced file held one: together they stay below
// the process's limit, so that a low limit makes the batch wait for descriptors, never fail for
// lack of them. Returns the workers that fit, at least one.
int TScheduler::FitDescriptors(int Workers) noexcept
{
    const int64_t Left = DescriptorsForTasks();
    if (Left > int64_t { 1 } << 40)
        return Workers;
    // An empty list asks for no workers; it still gets one.
    Workers = static_cast<int>(std::clamp<int64_t>(Left / (DescriptorsPerWorker + 1), 1, std::max(Workers, 1)));
    // The files of the group being committed and those waiting for the next
    // group hold theirs; each replaced file held, one.
    const int64_t AfterWorkers = Left - Workers * DescriptorsPerWorker;
    MaxPending
        = static_cast<size_t>(std::clamp<int64_t>(AfterWorkers / (2 * DescriptorsPerCommit), 1, MaxPendingCommits));
    MaxHeld = static_cast<size_t>(
        std::max<int64_t>(AfterWorkers - 2 * DescriptorsPerCommit * static_cast<int64_t>(MaxPending), 0));
    return Workers;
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
    {
        std::lock_guard Lock(Guard);
        Working = Threads.size();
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
        size_t Index = 0;
        if (!Window.TakeTask(Index)) {
            // With no file left, the worker reads ahead for the last ones.
            while (!Gate.Short() && Helpers.HelpOne()) { }
            {
                std::lock_guard Lock(Guard);
                --Working;
            }
            Committable.notify_one();
            return;
        }
        AwaitEarlier(Window[Index]);
        if (Committing) {
            ConvertAndQueue(Index);
        } else {
            Convert(Index);
            MarkFinished(Index);
        }
    }
}

void TScheduler::AwaitEarlier(const TTaskSlot& Slot)
{
    if (Slot.AfterOutput == NoTask)
        return;
    std::unique_lock Lock(Guard);
    ++AwaitingEarlier;
    Committable.notify_one();
    TaskFinished.wait(Lock, [&] { return Window.Finished(Slot.AfterOutput); });
    --AwaitingEarlier;
}

// Converts and commits a task whose earlier tasks have finished.
void TScheduler::Convert(size_t Index) noexcept
{
    TTaskSlot& Slot = Window[Index];
    const bool Taken = Window.NameTakenBefore(Slot);
    if (Taken)
        Slot.Outcome.Failure = NameTakenFailure(Slot.Task);
    for (bool Again = !Taken; Again;) {
        const bool Alone = Gate.Enter();
        Slot.Outcome = ConvertAndCommit(Slot.Task, Gate.Short() ? 0 : ReadingThreads, Output, &Inputs, &Folders);
        Again = Gate.Leave(ShortOfMemory(Slot.Outcome.Failure), Alone);
    }
    Slot.NameTaken = Taken || Slot.Outcome.Done || Slot.Outcome.Kept;
}

// Converts a task and hands its output to the committing thread.
void TScheduler::ConvertAndQueue(size_t Index) noexcept
{
    TTaskSlot& Slot = Window[Index];
    TWritten Written { Index, nullptr };
    if (Window.NameTakenBefore(Slot)) {
        Slot.Outcome.Failure = NameTakenFailure(Slot.Task);
        Slot.NameTaken = true;
    }
    for (bool Again = !Slot.NameTaken; Again;) {
        Slot.Outcome = TFileOutcome();
        const bool Alone = Gate.Enter();
        try {
            const bool Short = Gate.Short();
            Written.File = ConvertUncommitted(Slot.Task, Output, Short ? 0 : ReadingThreads, Short ? nullptr : &Helpers,
                &Inputs, &Folders, Slot.Outcome)
                               .File;
        } catch (...) {
            Slot.Outcome.Failure = std::current_exception();
        }
        Again = Gate.Leave(ShortOfMemory(Slot.Outcome.Failure), Alone);
    }
    SettleKept(Slot.Outcome);
    Slot.NameTaken = Slot.NameTaken || Slot.Outcome.Kept;
    if (!Written.File) {
        MarkFinished(Index);
        return;
    }
    bool Wake = false;
    {
        std::unique_lock Lock(Guard);
        Room.wait(Lock, [&] { return Pending.size() < MaxPending; });
        Pending.push_back(std::move(Written));
        PendingBytes += Slot.Outcome.Bytes;
        // Woken by the first file, the committing thread waits for the rest
        // of the group with a time limit.
        Wake = CommitterWaiting && (Pending.size() == 1 || GroupReady());
    }
    if (Wake)
        Committable.notify_one();
}

void TScheduler::MarkFinished(size_t Index)
{
    {
        std::lock_guard Lock(Guard);
        Window[Index].Finished = true;
    }
    TaskFinished.notify_all();
}

// Whether the files waiting make a group to commit now. Guard held.
bool TScheduler::GroupReady() const
{
    return Stopping
        || (!Pending.empty()
            && (Pending.size() >= std::min(GroupFiles, MaxPending) || PendingBytes >= GroupBytes || Working == 0
                || AwaitingEarlier > 0));
}

// The committing thread: takes the files waiting and commits them together.
void TScheduler::Commit() noexcept
{
    for (;;) {
        {
            std::unique_lock Lock(Guard);
            CommitterWaiting = true;
            Committable.wait(Lock, [&] { return Stopping || !Pending.empty(); });
            // The first file waits a little at the most for a group to gather.
            Committable.wait_for(Lock, GatheringTime, [&] { return GroupReady(); });
            CommitterWaiting = false;
            if (Pending.empty())
                return;
            Group.swap(Pending);
            PendingBytes = 0;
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
        const TFlushWay Way = Flushing.Next();
        const auto Start = std::chrono::steady_clock::now();
        Failures = CommitTogether(Files, GroupReplaced, Way);
        Flushing.Took(
            Way, Files.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
    } catch (...) {
        Failure = std::current_exception();
    }
    for (size_t Member = 0; Member < Group.size(); ++Member) {
        TTaskSlot& Slot = Window[Group[Member].Index];
        Slot.Outcome.Failure = Failure ? Failure : Failures[Member];
        SettleKept(Slot.Outcome);
        Slot.Outcome.Done = !Slot.Outcome.Failure && !Slot.Outcome.Kept;
        Slot.NameTaken = Slot.Outcome.Done || Slot.Outcome.Kept;
        // A failed output's temporary is gone before the task counts as finished.
        Group[Member].File.reset();
    }
    bool HoldsTooMany = false;
    {
        std::lock_guard Lock(Guard);
        HoldsTooMany = Replaced.Size() + Releasing + GroupReplaced.Size() > MaxHeld;
    }
    // Past the descriptors it may hold, the group's replaced files are freed here.
    if (HoldsTooMany)
        GroupReplaced.Release();
    {
        std::lock_guard Lock(Guard);
        for (const TWritten& Written : Group)
            Window[Written.Index].Finished = true;
        Replaced.Take(GroupReplaced);
    }
    TaskFinished.notify_all();
}

// Waits for task Index, freeing replaced files meanwhile.
void TScheduler::AwaitFinished(size_t Index)
{
    std::unique_lock Lock(Guard);
    for (;;) {
        TaskFinished.wait(Lock, [&] { return Window[Index].Finished || !Replaced.Empty(); });
        if (Replaced.Empty())
            return;
        TReplacedFiles Freed(std::move(Replaced));
        Releasing = Freed.Size();
        Lock.unlock();
        Freed.Release();
        Lock.lock();
        Releasing = 0;
    }
}

// Lets the workers finish the tasks they took, and ends every thread.
void TScheduler::Stop() noexcept
{
    Window.Stop();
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

bool RunBatch(TTaskSource& Source, int Jobs, TBatchReporter& Reporter, const TBatchOutput& Output)
{
    TScheduler Scheduler(Jobs, Output, Reporter);
    return Scheduler.Run(Source);
}
