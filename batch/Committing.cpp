// The committing threads of a batch: they take the converted files waiting
// in groups and make each group durable before its files are reported.

#include "batch/internal/Scheduler.h"

#include "batch/internal/FileConversion.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

namespace {

// How long the first file of a group waits at the most for others to join
// it, so that small files share a flush even when they are converted one at
// a time.
constexpr std::chrono::milliseconds GatheringTime { 20 };
// A group is committed at once when this many files wait for it, or files
// read from this many bytes of input; else when no worker has a file to
// convert at all, or after the gathering time. A committing thread is woken
// once a group, not once a file.
constexpr size_t GroupFiles = MaxPendingCommits;
constexpr int64_t GroupBytes = int64_t { 8 } << 20;

} // namespace

// Count threads that commit; each worker commits its own outputs when none
// could start. Each thread's group holds room for a whole group from the start.
void TScheduler::StartCommitters(int Count) noexcept
{
    try {
        Pending.reserve(MaxPendingCommits);
        Groups.resize(static_cast<size_t>(Count));
        for (std::vector<TWritten>& Group : Groups)
            Group.reserve(MaxPendingCommits);
    } catch (...) {
        return;
    }
    for (std::vector<TWritten>& Group : Groups) {
        try {
            Committers.emplace_back([this, &Group] { Commit(Group); });
        } catch (...) {
            break;
        }
    }
    Committing = !Committers.empty();
}

// Hands a converted file to the committing threads, waiting while too many
// files wait for theirs.
void TScheduler::Queue(TWritten Written, int64_t Bytes)
{
    bool Wake = false;
    {
        std::unique_lock Lock(Guard);
        Room.wait(Lock, [&] { return Pending.size() < MaxPending; });
        Pending.push_back(std::move(Written));
        PendingBytes += Bytes;
        // Woken by the first file, a committing thread gathers the rest of
        // the group with a time limit, and is woken once more when the group
        // is whole. While a group is being committed, another thread takes
        // the next only once it is whole by its number of files.
        const bool Idle = IdleCommitters > 0 && !Gathering;
        const bool First = Idle && Pending.size() == 1 && CommittingGroups == 0;
        const bool Full = Idle && Pending.size() == GroupLimit();
        const bool Whole = Gathering && !GroupCalled && GroupReady();
        GroupCalled = GroupCalled || Whole;
        Wake = First || Full || Whole;
    }
    if (Wake)
        Committable.notify_all();
}

size_t TScheduler::GroupLimit() const { return std::min(GroupFiles, MaxPending); }

// Whether the files waiting make a group to commit now. Guard held.
bool TScheduler::GroupReady() const
{
    return Stopping
        || (!Pending.empty()
            && (Pending.size() >= GroupLimit() || PendingBytes >= GroupBytes || Working == 0 || AwaitingEarlier > 0));
}

// A committing thread: takes the files waiting and commits them together.
// One thread at a time gathers a group. A thread more commits a group
// beside one being committed only when a whole group of files waits: many
// tiny files then share the work of committing, while large files, whose
// flushes cost the disk's time, not ours, are committed one group at a
// time, as more of them share each flush.
void TScheduler::Commit(std::vector<TWritten>& Group) noexcept
{
    for (;;) {
        {
            std::unique_lock Lock(Guard);
            ++IdleCommitters;
            Committable.wait(Lock, [&] {
                return !Gathering
                    && (Stopping || (!Pending.empty() && (CommittingGroups == 0 || Pending.size() >= GroupLimit())));
            });
            --IdleCommitters;
            if (Pending.empty())
                return;
            // The first file waits a little at the most for a group to gather.
            Gathering = true;
            Committable.wait_for(Lock, GatheringTime, [&] { return GroupReady(); });
            Gathering = false;
            GroupCalled = false;
            Group.swap(Pending);
            PendingBytes = 0;
            ++CommittingGroups;
        }
        // Room for the workers, and the next group may gather.
        Room.notify_all();
        Committable.notify_all();
        CommitGroup(Group);
        Group.clear();
        std::lock_guard Lock(Guard);
        --CommittingGroups;
    }
}

void TScheduler::CommitGroup(std::vector<TWritten>& Group) noexcept
{
    std::vector<std::exception_ptr> Failures;
    // What failed the whole group before any file of it was committed.
    std::exception_ptr Failure;
    TReplacedFiles GroupReplaced;
    try {
        std::vector<TReplacingFile*> Files;
        Files.reserve(Group.size());
        for (const TWritten& Written : Group)
            Files.push_back(Written.File.get());
        Failures = CommitAsChosen(Files, GroupReplaced, Flushing, &Guard);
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
    Settle(Group, GroupReplaced);
}

// The group's tasks finished; its replaced files go to the calling thread,
// or are freed here past the descriptors the batch may hold.
void TScheduler::Settle(std::vector<TWritten>& Group, TReplacedFiles& GroupReplaced)
{
    {
        std::unique_lock Lock(Guard);
        if (Replaced.Size() + Releasing + GroupReplaced.Size() > MaxHeld) {
            Lock.unlock();
            GroupReplaced.Release();
            Lock.lock();
        }
        for (const TWritten& Written : Group)
            Window[Written.Index].Finished = true;
        Replaced.Take(GroupReplaced);
    }
    TaskFinished.notify_all();
}
