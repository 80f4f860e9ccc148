#include "batch/internal/TaskWindow.h"

#include "batch/internal/FileConversion.h"

#include <algorithm>
#include <system_error>

namespace {

// The pulling thread, once the window is full, waits until this share of
// it is free again.
constexpr size_t RefillShare = 4;
// An idle worker is woken once this many tasks wait to be taken, or the
// source would wait for the next: the workers awake keep up with the
// pulling otherwise, and a worker woken for each task would cost two
// switches a task.
constexpr size_t WakingBacklog = 8;

} // namespace

size_t TTaskWindow::Start(TTaskSource& From, bool OwnThread)
{
    Source = &From;
    try {
        if (OwnThread)
            Puller = std::thread([this] { Pull(); });
    } catch (const std::system_error&) {
        // The calling thread then pulls as it goes.
    }
    if (Puller.joinable()) {
        std::unique_lock Lock(Guard);
        TaskPulled.wait(Lock, [&] { return Ended || Waited || Pulled - Reported == Slots.size(); });
    } else {
        Fill();
    }
    std::lock_guard Lock(Guard);
    return Ended ? Pulled.load() : SIZE_MAX;
}

bool TTaskWindow::AwaitTask(size_t Index, bool CallingThread)
{
    if (CallingThread && !Puller.joinable())
        Fill();
    std::unique_lock Lock(Guard);
    TaskPulled.wait(Lock, [&] { return Index < Pulled || Ended || Stopped; });
    return Index < Pulled && !Stopped;
}

bool TTaskWindow::TryTakeTask(size_t& Index)
{
    size_t Taken = Next.load();
    while (Taken < Pulled.load())
        if (Next.compare_exchange_weak(Taken, Taken + 1)) {
            Index = Taken;
            return true;
        }
    return false;
}

bool TTaskWindow::TakeTask(size_t& Index)
{
    for (;;) {
        if (TryTakeTask(Index))
            return true;
        std::unique_lock Lock(Guard);
        if (Stopped || (Ended && Next.load() >= Pulled.load()))
            return false;
        if (Next.load() < Pulled.load())
            continue;
        // Counted while it waits, so that the next task pulled wakes it.
        ++IdleWorkers;
        WorkerWanted.wait(Lock);
        --IdleWorkers;
    }
}

bool TTaskWindow::NameTakenBefore(const TTaskSlot& Slot)
{
    if (Slot.TakenWhenPulled)
        return true;
    if (Slot.AfterOutput == NoTask)
        return false;
    std::lock_guard Lock(Guard);
    return Slot.AfterOutput < Reported ? Chains.TakenByReported(Slot) : (*this)[Slot.AfterOutput].NameTaken;
}

void TTaskWindow::Retire(size_t Index)
{
    bool Wake = false;
    {
        std::lock_guard Lock(Guard);
        Chains.Retire((*this)[Index], Index);
        Reported = Index + 1;
        Wake = PullerWaiting && HasRoom();
    }
    if (Wake)
        Room.notify_one();
}

// Whether the pulling thread, having waited for room, finds enough. Guard held.
bool TTaskWindow::HasRoom() const { return Pulled - Reported <= Slots.size() - Slots.size() / RefillShare; }

void TTaskWindow::Stop() noexcept
{
    {
        std::lock_guard Lock(Guard);
        Stopped = true;
    }
    TaskPulled.notify_all();
    WorkerWanted.notify_all();
    Room.notify_all();
    // A pulling thread inside the source's Next leaves once that returns.
    if (Puller.joinable())
        Puller.join();
}

void TTaskWindow::End()
{
    {
        std::lock_guard Lock(Guard);
        Ended = true;
    }
    TaskPulled.notify_all();
    WorkerWanted.notify_all();
}

// Pulls on the calling thread until the window is full or the source ends.
void TTaskWindow::Fill()
{
    while (!Ended && Pulled - Reported < Slots.size())
        if (!PullOne())
            End();
    WakeForBacklog();
}

// Wakes idle workers, one for each few tasks waiting to be taken: before
// the pulling stops for a while, every task pulled is taken.
void TTaskWindow::WakeForBacklog()
{
    size_t Wanted = 0;
    {
        std::lock_guard Lock(Guard);
        const size_t Backlog = Pulled - Next;
        Wanted = std::min(static_cast<size_t>(IdleWorkers), (Backlog + WakingBacklog - 1) / WakingBacklog);
    }
    for (size_t Worker = 0; Worker < Wanted; ++Worker)
        WorkerWanted.notify_one();
}

// Pulls the next task into its slot, free since the task it held was
// reported; false once the source has none left. Only one thread pulls.
bool TTaskWindow::PullOne()
{
    TTaskSlot& Slot = (*this)[Pulled];
    Slot = TTaskSlot();
    if (!Source->Next(Slot.Task))
        return false;
    TTaskChains::Prepare(Slot, Folders);
    IdentifyInput(Slot.Task.Input, Identities);
    bool Idle = false;
    size_t Backlog = 0;
    {
        std::lock_guard Lock(Guard);
        Chains.Link(Slot, Pulled);
        ++Pulled;
        Idle = IdleWorkers > 0;
        Backlog = Pulled - Next;
    }
    // The calling thread waits here only while the window is empty.
    TaskPulled.notify_all();
    if (Idle && Backlog > 0 && (Backlog >= WakingBacklog || Source->WouldWait()))
        WorkerWanted.notify_one();
    return true;
}

void TTaskWindow::Pull() noexcept
{
    try {
        for (;;) {
            {
                std::unique_lock Lock(Guard);
                if (!Stopped && Pulled - Reported == Slots.size()) {
                    Lock.unlock();
                    WakeForBacklog();
                    Lock.lock();
                    PullerWaiting = true;
                    Room.wait(Lock, [&] { return Stopped || HasRoom(); });
                    PullerWaiting = false;
                }
                if (Stopped)
                    break;
            }
            if (!Waited && Source->WouldWait()) {
                {
                    std::lock_guard Lock(Guard);
                    Waited = true;
                }
                TaskPulled.notify_all();
            }
            if (!PullOne())
                break;
        }
    } catch (...) {
        Failure = std::current_exception();
    }
    End();
}
