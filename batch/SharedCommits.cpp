// Conversions called at once on several threads of one process (a thread
// pool, a Dask worker's threads) committed together: the first to finish
// leads and commits every picture waiting, while the others wait for it;
// those that finish meanwhile form the next group. Each call still returns
// only once its own picture is on disk, but the calls share the flushes.

#include "batch/Batch.h"
#include "batch/internal/FileConversion.h"
#include "batch/internal/FlushChoice.h"
#include "batch/internal/GroupCommit.h"

#include "platform/Threads.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

namespace {

// A picture waiting for its commit, and what came of it.
struct TWaiting {
    TReplacingFile* File = nullptr;
    std::exception_ptr Failure;
    bool Committed = false;
};

class TCommitLine {
public:
    // Commits File with whatever other calls wait meanwhile; returns what
    // its own commit threw, or null.
    std::exception_ptr Commit(TReplacingFile& File)
    {
        TWaiting Mine { &File, nullptr, false };
        std::unique_lock Lock(Guard);
        Queue.push_back(&Mine);
        while (!Mine.Committed) {
            if (Leading) {
                GroupDone.wait(Lock);
                continue;
            }
            Lead(Lock);
        }
        return Mine.Failure;
    }

private:
    // Commits every picture waiting, the lock let go meanwhile.
    void Lead(std::unique_lock<std::mutex>& Lock)
    {
        Leading = true;
        std::vector<TWaiting*> Group;
        Group.swap(Queue);
        Lock.unlock();
        std::vector<TReplacingFile*> Files;
        std::vector<std::exception_ptr> Failures;
        TReplacedFiles Replaced;
        try {
            Files.reserve(Group.size());
            for (const TWaiting* Waiting : Group)
                Files.push_back(Waiting->File);
            Failures = CommitAsChosen(Files, Replaced, Choice);
        } catch (...) {
            // Without the memory for a group, each file is committed alone.
            Failures.assign(Group.size(), nullptr);
            for (size_t Index = 0; Index < Group.size(); ++Index)
                Failures[Index] = CommitAlone(*Group[Index]->File);
        }
        Lock.lock();
        for (size_t Index = 0; Index < Group.size(); ++Index) {
            Group[Index]->Failure = Failures[Index];
            Group[Index]->Committed = true;
        }
        Leading = false;
        GroupDone.notify_all();
        // The replaced files are freed with the lock let go.
        Lock.unlock();
        Replaced.Release();
        Lock.lock();
    }

    static std::exception_ptr CommitAlone(TReplacingFile& File) noexcept
    {
        try {
            File.Commit();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    std::mutex Guard;
    std::condition_variable GroupDone;
    std::vector<TWaiting*> Queue;
    bool Leading = false;
    // Used by the leader alone.
    TFlushChoice Choice;
};

// Never destroyed: a thread may still commit while the process exits.
TCommitLine& CommitLine()
{
    static TCommitLine* const Line = new TCommitLine;
    return *Line;
}

} // namespace

TFileOutcome ConvertFileTogether(const TBatchTask& Task, int Threads, const TBatchOutput& Output) noexcept
{
    TFileOutcome Outcome;
    try {
        TUncommittedPicture Written = ConvertUncommitted(
            Task, Output, DecideThreads({ .Asked = Threads }).Threads - 1, nullptr, nullptr, nullptr, Outcome);
        if (const std::exception_ptr Failure = CommitLine().Commit(*Written.File))
            std::rethrow_exception(Failure);
        Outcome.Done = true;
    } catch (...) {
        Outcome.Failure = std::current_exception();
    }
    SettleKept(Outcome);
    return Outcome;
}
