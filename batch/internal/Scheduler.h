#pragma once

#include "batch/Batch.h"
#include "batch/internal/FlushChoice.h"
#include "batch/internal/GroupCommit.h"
#include "batch/internal/MemoryGate.h"
#include "batch/internal/Processors.h"
#include "batch/internal/ReadAheadHelpers.h"
#include "batch/internal/TaskWindow.h"
#include "batch/internal/WorkerShare.h"

#include "platform/FolderCache.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The most converted files of a batch waiting for their commit, each holding
// its output open.
constexpr size_t MaxPendingCommits = 256;

// A converted file of a parallel batch, waiting for its commit.
struct TWritten {
    size_t Index;
    std::unique_ptr<TReplacingFile> File;
};

// Runs a batch: the calling thread reports the outcomes in order, the
// workers convert, and the committing threads make the converted files
// durable in groups (batch/Committing.cpp).
class TScheduler {
public:
    TScheduler(int JobCount, const TBatchOutput& Settings, TBatchReporter& Receiver);
    ~TScheduler() { Stop(); }
    TScheduler(const TScheduler&) = delete;
    TScheduler& operator=(const TScheduler&) = delete;

    bool Run(TTaskSource& Source);

private:
    int FitDescriptors(int Workers) noexcept;
    void Start(int Workers);
    void StartCommitters(int Count) noexcept;
    void Work() noexcept;
    void AwaitEarlier(const TTaskSlot& Slot);
    int64_t Convert(size_t Index) noexcept;
    int64_t ConvertAndQueue(size_t Index) noexcept;
    void Queue(TWritten Written, int64_t Bytes);
    void MarkFinished(size_t Index);
    size_t GroupLimit() const;
    bool GroupReady() const;
    void Commit(std::vector<TWritten>& Group) noexcept;
    void CommitGroup(std::vector<TWritten>& Group) noexcept;
    void Settle(std::vector<TWritten>& Group, TReplacedFiles& GroupReplaced);
    void AwaitFinished(size_t Index);
    void Stop() noexcept;

    const int Jobs;
    const TBatchOutput Output;
    TBatchReporter& Reporter;
    int ReadingThreads = 0;
    // The committing threads the batch would have; a low limit of
    // descriptors leaves one.
    int CommitterCount = 1;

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
    // Holds room for MaxPendingCommits files from the start, as does each
    // committing thread's group.
    std::vector<TWritten> Pending;
    std::vector<std::vector<TWritten>> Groups;
    // The conversions running, for the workers with nothing left to convert.
    TConversionHelpers Helpers;
    // Fewer conversions at once once memory runs short.
    TMemoryGate Gate;
    // Fewer workers at once while the files are tiny.
    TWorkerShare Share;
    // How the committing threads flush their groups. Guard held.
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
    // Committing threads waiting for a first file, groups being committed,
    // one thread gathering a group, which has been woken to take it.
    int IdleCommitters = 0;
    int CommittingGroups = 0;
    bool Gathering = false;
    bool GroupCalled = false;
    // The input bytes of the files in Pending.
    int64_t PendingBytes = 0;
    // Workers not yet done with every task, and those waiting for an earlier
    // task, which may be waiting for its commit.
    size_t Working = 0;
    int AwaitingEarlier = 0;

    std::atomic<int> Started = 0;
    TWorkerPlacement Placement;
    std::vector<std::thread> Committers;
    std::vector<std::thread> Threads;
};
