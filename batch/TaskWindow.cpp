#include "batch/internal/TaskWindow.h"

#include "batch/internal/FileConversion.h"

#include <system_error>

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
    return Ended ? Pulled : SIZE_MAX;
}

bool TTaskWindow::AwaitTask(size_t Index, bool CallingThread)
{
    if (CallingThread && !Puller.joinable())
        Fill();
    std::unique_lock Lock(Guard);
    TaskPulled.wait(Lock, [&] { return Index < Pulled || Ended || Stopped; });
    return Index < Pulled && !Stopped;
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
    {
        std::lock_guard Lock(Guard);
        Chains.Retire((*this)[Index], Index);
        Reported = Index + 1;
    }
    Room.notify_one();
}

void TTaskWindow::Stop() noexcept
{
    {
        std::lock_guard Lock(Guard);
        Stopped = true;
    }
    TaskPulled.notify_all();
    Room.notify_all();
    // A pulling thread inside the source's Next leaves once that returns.
    if (Puller.joinable())
        Puller.join();
}

// Pulls on the calling thread until the window is full or the source ends.
void TTaskWindow::Fill()
{
    while (!Ended && Pulled - Reported < Slots.size())
        if (!PullOne()) {
            {
                std::lock_guard Lock(Guard);
                Ended = true;
            }
            TaskPulled.notify_all();
        }
}

// Pulls the next task into its slot, free since the task it held was
// reported; false once the source has none left. Only one thread pulls.
bool TTaskWindow::PullOne()
{
    TTaskSlot& Slot = (*this)[Pulled];
    Slot = TTaskSlot();
    if (!Source->Next(Slot.Task))
        return false;
    TTaskChains::Prepare(Slot);
    IdentifyInput(Slot.Task.Input, Identities);
    {
        std::lock_guard Lock(Guard);
        Chains.Link(Slot, Pulled);
        ++Pulled;
    }
    TaskPulled.notify_all();
    return true;
}

void TTaskWindow::Pull() noexcept
{
    try {
        for (;;) {
            {
                std::unique_lock Lock(Guard);
                Room.wait(Lock, [&] { return Stopped || Pulled - Reported < Slots.size(); });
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
    {
        std::lock_guard Lock(Guard);
        Ended = true;
    }
    TaskPulled.notify_all();
}
