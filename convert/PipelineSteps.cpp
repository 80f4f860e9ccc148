#include "convert/internal/Pipeline.h"

#include "platform/FileStream.h"

#include <algorithm>
#include <cstring>

// Using comes first, as it is the one step taken in order; then finishing,
// which frees the window sooner than a new range would; then a new range.
TStep TPipeline::TShared::NextStep(TRole Role, int& Item)
{
    if (Failure || Stopped || Window.Released() == Window.Total())
        return TStep::Leave;
    const int Oldest = Window.Released();
    if (!Using && Oldest < Linked && Window[Oldest].State == TRangeState::Finished && Pulled == (Role == TRole::Pull)) {
        Item = Oldest;
        Using = true;
        Window[Item].State = TRangeState::Using;
        return Pulled ? TStep::Give : TStep::Use;
    }
    for (Item = Oldest; Item < Linked; ++Item)
        if (Window[Item].State == TRangeState::Worked) {
            Window[Item].State = TRangeState::Finishing;
            return TStep::Finish;
        }
    if (Window.CanTake()) {
        Item = Window.Take();
        Window[Item].State = TRangeState::Working;
        return TStep::Work;
    }
    return Role != TRole::Helper || Window.Taken() < Window.Total() ? TStep::Wait : TStep::Leave;
}

int TPipeline::TShared::TakeSteps(TWorker& Worker, TRole Role) noexcept
{
    std::unique_lock Lock(Guard);
    for (int Item = 0;;) {
        const TStep Step = NextStep(Role, Item);
        if (Step == TStep::Leave)
            return -1;
        if (Step == TStep::Give)
            return Item;
        if (Step == TStep::Wait) {
            ++Waiting;
            Changed.wait(Lock);
            --Waiting;
            continue;
        }
        Lock.unlock();
        std::exception_ptr Error;
        try {
            Take(Step, Item, Worker);
        } catch (...) {
            Error = std::current_exception();
        }
        Lock.lock();
        Done(Step, Item, std::move(Error));
    }
}

void TPipeline::TShared::Read(int Item, TWorker& Worker)
{
    TSlot& Slot = Window[Item];
    TPipelineRange& Range = Slot.Range;
    Range = { Item, Item % Window.Size(), Sink->BandsOf(Item), nullptr, Columns };
    if (!Stream || Range.Bands.End <= Range.Bands.First)
        return;
    const auto Width = static_cast<size_t>(Columns);
    Slot.Cells.resize(Width * static_cast<size_t>(Range.Bands.End - Range.Bands.First));
    for (int Band = Range.Bands.First; Band < Range.Bands.End; ++Band) {
        const uint8_t* Cells
            = Options.Cells == TCellForm::Counts ? Worker.Reader->CountBand(Band) : Worker.Reader->ReadBand(Band);
        std::memcpy(Slot.Cells.data() + Width * static_cast<size_t>(Band - Range.Bands.First), Cells, Width);
    }
    Range.Cells = Slot.Cells.data();
    if (Options.BytesDone) {
        // A band two ranges share is counted with the first.
        const int First = Item > 0 ? std::max(Range.Bands.First, Sink->BandsOf(Item - 1).End) : Range.Bands.First;
        const int64_t BandBytes = int64_t { Columns > 0 ? Worker.Reader->Picture().Width : 0 } * 3 * CellSize;
        const int64_t Start = std::min(Stream->Size(), BandBytes * First);
        const int64_t End = std::min(Stream->Size(), BandBytes * Range.Bands.End);
        Options.BytesDone->fetch_add(std::max<int64_t>(0, End - Start), std::memory_order_relaxed);
    }
}

void TPipeline::TShared::Take(TStep Step, int Item, TWorker& Worker)
{
    switch (Step) {
    case TStep::Work:
        Read(Item, Worker);
        Sink->Work(Worker.Index, Window[Item].Range);
        break;
    case TStep::Finish:
        Sink->Finish(Worker.Index, Window[Item].Range);
        break;
    default:
        Sink->Use(Window[Item].Range);
        break;
    }
}

// Under Guard: links the ranges worked in order after the last linked.
void TPipeline::TShared::LinkWorked() noexcept
{
    for (; Linked < Window.Taken() && Window[Linked].State == TRangeState::Worked; ++Linked) {
        try {
            Sink->Link(Window[Linked].Range);
        } catch (...) {
            Fail(std::current_exception());
            return;
        }
    }
}

void TPipeline::TShared::Done(TStep Step, int Item, std::exception_ptr Error) noexcept
{
    if (Error)
        Fail(std::move(Error));
    TSlot& Slot = Window[Item];
    switch (Step) {
    case TStep::Work:
        Slot.State = TRangeState::Worked;
        if (!Failure)
            LinkWorked();
        break;
    case TStep::Finish:
        Slot.State = TRangeState::Finished;
        break;
    default:
        Slot.State = TRangeState::Free;
        Using = false;
        Window.Release();
        break;
    }
    Wake();
}

// Under Guard: the steps any thread may take now.
int TPipeline::TShared::OpenSteps()
{
    const int Oldest = Window.Released();
    int Open = !Using && Oldest < Linked && Window[Oldest].State == TRangeState::Finished ? 1 : 0;
    for (int Item = Oldest; Item < Linked; ++Item)
        Open += Window[Item].State == TRangeState::Worked ? 1 : 0;
    return Open + std::max(0, std::min(Window.Total(), Oldest + Window.Size()) - Window.Taken());
}

// A thread that ends a step takes the next one itself, so one waiting
// thread is woken for each further step open, not all of them: a crowd
// woken for one step costs every processor a switch. The end, and a range
// only a reader's caller may take, wake everyone.
void TPipeline::TShared::Wake()
{
    if (Waiting == 0)
        return;
    const int Oldest = Window.Released();
    const bool Given = Pulled && !Using && Oldest < Linked && Window[Oldest].State == TRangeState::Finished;
    if (Failure || Stopped || Oldest == Window.Total() || Given) {
        Changed.notify_all();
        return;
    }
    for (int Others = std::min(Waiting, OpenSteps() - 1); Others > 0; --Others)
        Changed.notify_one();
}
