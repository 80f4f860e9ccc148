#pragma once

#include "batch/Batch.h"
#include "batch/internal/TaskChains.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// The tasks of a batch pulled from its source and not yet reported, at most
// Size of them: task Index lives in slot Index % Size until it is reported,
// so that a batch of any length takes the same memory. A thread of its own
// pulls the tasks as the outcomes are reported, so that a source slow to give
// them holds up no outcome; without that thread, the calling thread pulls.
// Every member but the pulling is guarded by the scheduler's Guard, which
// the window shares. Each task pulled wakes one idle worker at most, and the
// pulling thread, once the window is full, is woken only when a quarter of
// it is free again: neither is woken for every task.
class TTaskWindow {
public:
    // Each task's input is added to Inputs as it is pulled; output names are
    // resolved in the folders Kept keeps.
    TTaskWindow(size_t Size, std::mutex& SharedGuard, TInputIdentities& Inputs, TFolderCache& Kept)
        : Slots(Size)
        , Guard(SharedGuard)
        , Identities(Inputs)
        , Folders(Kept)
    {
    }
    ~TTaskWindow() { Stop(); }
    TTaskWindow(const TTaskWindow&) = delete;
    TTaskWindow& operator=(const TTaskWindow&) = delete;

    // Starts pulling Source and waits until the window is full, the
    // source has no task left or would wait for the next one. Returns the
    // number of tasks when the source ended within the window, SIZE_MAX
    // otherwise. Without OwnThread the calling thread pulls, between the
    // tasks it converts.
    size_t Start(TTaskSource& Source, bool OwnThread = true);

    // Waits until task Index is pulled; false when the source ended before
    // it or the window was stopped. The calling thread of the batch fills
    // the window first when no thread pulls.
    bool AwaitTask(size_t Index, bool CallingThread);

    // Hands a worker the next task nobody has taken, in order, waiting while
    // none is pulled; false once the source ended with every task taken, or
    // the window was stopped.
    bool TakeTask(size_t& Index);
    // Takes the next task as TakeTask does when one is pulled; false at once
    // otherwise.
    bool TryTakeTask(size_t& Index);

    // Whether a worker waits for a task to be pulled. Guard held.
    bool WorkerIdle() const { return IdleWorkers > 0; }

    TTaskSlot& operator[](size_t Index) { return Slots[Index % Slots.size()]; }

    // Whether task Index, when there is one, has finished. Guard held.
    bool Finished(size_t Index) const
    {
        return Index == NoTask || Index < Reported || Slots[Index % Slots.size()].Finished;
    }

    // Whether an earlier task saved a picture under Slot's output name, once
    // the tasks it waits for have finished.
    bool NameTakenBefore(const TTaskSlot& Slot);

    // Task Index has been reported: its slot is free for a task to come.
    void Retire(size_t Index);

    // Stops pulling; what the source threw, if anything, is kept.
    void Stop() noexcept;
    std::exception_ptr SourceFailure() const { return Failure; }

private:
    void Fill();
    bool PullOne();
    void Pull() noexcept;
    bool HasRoom() const;
    void End();
    void WakeForBacklog();

    std::vector<TTaskSlot> Slots;
    std::mutex& Guard;
    TInputIdentities& Identities;
    TFolderCache& Folders;
    std::condition_variable TaskPulled;
    std::condition_variable WorkerWanted;
    std::condition_variable Room;
    TTaskSource* Source = nullptr;
    TTaskChains Chains;
    // Written with Guard held; a worker reads it without, to take a task.
    std::atomic<size_t> Pulled = 0;
    // The next task no worker has taken yet.
    std::atomic<size_t> Next = 0;
    size_t Reported = 0;
    int IdleWorkers = 0;
    // The pulling thread waits for room.
    bool PullerWaiting = false;
    bool Ended = false;
    // The source would have waited before the window was full.
    bool Waited = false;
    bool Stopped = false;
    std::thread Puller;
    std::exception_ptr Failure;
};
