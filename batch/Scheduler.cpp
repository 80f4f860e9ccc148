#include "batch/internal/Scheduler.h"

#include "batch/internal/FileConversion.h"

#include "export/Streaming.h"
#include "platform/Errors.h"
#include "platform/Process.h"
#include "platform/Threads.h"
#include "platform/Wait.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

namespace {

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
// The committing threads of a batch at the most, and the jobs a committing
// thread more stands for: with many files each a few bytes, the workers wait
// for the commits, and a thread more commits one group while another waits
// for the disk's flush of its own.
constexpr int MostCommitters = 3;
constexpr int JobsPerCommitter = 4;

int CommittersFor(int Jobs) noexcept { return std::clamp(Jobs / JobsPerCommitter, 1, MostCommitters); }

std::exception_ptr NameTakenFailure(const TBatchTask& Task) noexcept
{
    try {
        return std::make_exception_ptr(EFCreateError(FileErrorMessage(CreateErrorFormat, FullPath(Task.Output),
            "Another input of this batch was already saved under this name")));
    } catch (...) {
        return std::current_exception();
    }
}

} // namespace

TScheduler::TScheduler(int JobCount, const TBatchOutput& Settings, TBatchReporter& Receiver)
    : Jobs(JobCount)
    , Output(Settings)
    , Reporter(Receiver)
    , CommitterCount(CommittersFor(JobCount))
    , Window(std::max(MinimumWindow,
                 WindowPerJob * static_cast<size_t>(JobCount)
                     + static_cast<size_t>(CommitterCount + 1) * MaxPendingCommits),
          Guard, Inputs, Folders)
{
}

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
// lack of them. Returns the workers that fit, at least one; a low limit also
// leaves one committing thread.
int TScheduler::FitDescriptors(int Workers) noexcept
{
    CommitterCount = std::min(CommitterCount, CommittersFor(Workers));
    const int64_t Left = DescriptorsForTasks();
    if (Left > int64_t { 1 } << 40)
        return Workers;
    // An empty list asks for no workers; it still gets one.
    Workers = static_cast<int>(std::clamp<int64_t>(Left / (DescriptorsPerWorker + 1), 1, std::max(Workers, 1)));
    // The files of the groups being committed and those waiting for the
    // next group hold theirs; each replaced file held, one.
    const int64_t AfterWorkers = Left - Workers * DescriptorsPerWorker;
    if (AfterWorkers < (CommitterCount + 1) * DescriptorsPerCommit * static_cast<int64_t>(MaxPendingCommits))
        CommitterCount = 1;
    const int64_t PerPending = (CommitterCount + 1) * DescriptorsPerCommit;
    MaxPending = static_cast<size_t>(std::clamp<int64_t>(AfterWorkers / PerPending, 1, MaxPendingCommits));
    MaxHeld = static_cast<size_t>(std::max<int64_t>(AfterWorkers - PerPending * static_cast<int64_t>(MaxPending), 0));
    return Workers;
}

// With several threads the outputs are committed on threads of their own,
// as many together as are waiting: the workers go on converting meanwhile,
// and the outputs share their flushes to disk.
void TScheduler::Start(int Workers)
{
    StartCommitters(CommitterCount);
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
    Share.Open(static_cast<int>(Threads.size()));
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
        Share.Enter();
        size_t Index = 0;
        if (!Window.TakeTask(Index)) {
            // With no file left, the worker reads ahead for the last ones.
            Share.Close();
            while (!Gate.Short() && Helpers.HelpOne()) { }
            {
                std::lock_guard Lock(Guard);
                --Working;
            }
            Committable.notify_all();
            return;
        }
        AwaitEarlier(Window[Index]);
        int64_t Bytes = 0;
        if (Committing) {
            Bytes = ConvertAndQueue(Index);
        } else {
            Bytes = Convert(Index);
            MarkFinished(Index);
        }
        Share.Leave(Bytes);
    }
}

void TScheduler::AwaitEarlier(const TTaskSlot& Slot)
{
    if (Slot.AfterOutput == NoTask)
        return;
    std::unique_lock Lock(Guard);
    ++AwaitingEarlier;
    Committable.notify_all();
    TaskFinished.wait(Lock, [&] { return Window.Finished(Slot.AfterOutput); });
    --AwaitingEarlier;
}

// Converts and commits a task whose earlier tasks have finished; returns its
// input bytes.
int64_t TScheduler::Convert(size_t Index) noexcept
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
    return Slot.Outcome.Bytes;
}

// Converts a task and hands its output to the committing threads; returns
// its input bytes.
int64_t TScheduler::ConvertAndQueue(size_t Index) noexcept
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
    // Once queued, the task may be committed and reported at any moment.
    const int64_t Bytes = Slot.Outcome.Bytes;
    if (Written.File)
        Queue(std::move(Written), Bytes);
    else
        MarkFinished(Index);
    return Bytes;
}

void TScheduler::MarkFinished(size_t Index)
{
    {
        std::lock_guard Lock(Guard);
        Window[Index].Finished = true;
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
    Share.Close();
    Started = 1;
    WakeAll(Started);
    for (std::thread& Thread : Threads)
        if (Thread.joinable())
            Thread.join();
    {
        std::lock_guard Lock(Guard);
        Stopping = true;
    }
    Committable.notify_all();
    for (std::thread& Thread : Committers)
        if (Thread.joinable())
            Thread.join();
}

bool RunBatch(TTaskSource& Source, int Jobs, TBatchReporter& Reporter, const TBatchOutput& Output)
{
    TScheduler Scheduler(Jobs, Output, Reporter);
    return Scheduler.Run(Source);
}
