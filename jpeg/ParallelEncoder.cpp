#include "jpeg/internal/ParallelEncoder.h"

#include "jpeg/internal/Compressor.h"
#include "platform/OrderedWindow.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace Entropy;

// The pixels a part holds, about, and the parts each thread takes at least.
constexpr int64_t PixelsPerPart = int64_t { 1 } << 20;
constexpr int PartsPerThread = 4;
// The parts taken beyond one a thread, so that a thread finding the next part
// slow to code or write need not wait: each holds its coded bits and placed
// bytes, so they are few.
constexpr int SpareParts = 4;
// The most bytes handed to the writer at once.
constexpr size_t WritePiece = size_t { 256 } << 10;

// Where a part is: taken for coding, coded, taken for placing, placed into
// its bytes, and free again once written.
enum class TPartState : uint8_t { Free, Coding, Coded, Placing, Placed };

// What a thread does next.
enum class TStep { Write, Place, Code, Wait, Leave };

struct TPartSlot {
    TCodedPart Coded;
    TPlacedPart Placed;
    // Known once the part is linked: what the part before left over, and
    // the DC difference of the first block.
    TBitRun Carried;
    TCodeWord First;
    TPartState State = TPartState::Free;
};

// The state the threads share. Parts are taken in order, into an ordered
// window: a part is released once written. A
// coded part is linked to the one before it in order, which is quick; then
// any thread places it, many parts at once; then the thread whose turn it is
// hands the placed parts to Write in order.
struct TRun final : TParallelHelp {
    const TParallelJob& Job;
    const TCoderTables& Tables;
    TByteWriter Write;
    void* WriteContext;
    int64_t McusPerPart = 0;
    int64_t Mcus = 0;
    TOrderedWindow<TPartSlot> Parts { 0, 1 };

    mutable std::mutex Guard;
    std::condition_variable Changed;
    int Linked = 0;
    bool Writing = false;
    // What part Linked - 1 left over, and its last DC.
    TBitRun Carry;
    int Predictor = 0;
    // libjpeg's message code of the first failure; 0 while none.
    int Failure = 0;
    // Helpers' places taken so far; each is taken once.
    std::atomic<int> HelpersIn = 0;

    TRun(const TParallelJob& Parallel, const TCoderTables& CoderTables, TByteWriter Writer, void* Context)
        : Job(Parallel)
        , Tables(CoderTables)
        , Write(Writer)
        , WriteContext(Context)
    {
    }
    int PartsLeft() const noexcept override
    {
        std::lock_guard Lock(Guard);
        return Failure == 0 ? Parts.Total() - Parts.Taken() : 0;
    }
    bool Help() noexcept override;

    // Under Guard: links the parts coded in order after the last linked.
    void Link()
    {
        for (; Linked < Parts.Taken() && Parts[Linked].State == TPartState::Coded; ++Linked) {
            TPartSlot& Slot = Parts[Linked];
            Slot.Carried = Carry;
            Slot.First = Tables.Layout.Codes.Luma.DcDifference(Slot.Coded.FirstDc - Predictor);
            Carry = CarriedPast(Slot.Carried, Slot.First, Slot.Coded.Bits);
            Predictor = Slot.Coded.LastDc;
        }
    }
    // Under Guard: the first part linked and not yet placed, or -1.
    int Placeable()
    {
        for (int Part = Parts.Released(); Part < Linked; ++Part)
            if (Parts[Part].State == TPartState::Coded)
                return Part;
        return -1;
    }
    // Under Guard: records what Step on Part came to (Code 0 or libjpeg's
    // message code).
    void Finish(TStep Step, int Part, int Code);
};

// One coding thread's own: its block coder, whose probed blocks it keeps from
// part to part.
struct TWorker {
    TRun& Run;
    int Index;
    std::unique_ptr<TBlockCoder> Coder;

    TWorker(TRun& Shared, int Number)
        : Run(Shared)
        , Index(Number)
    {
    }

    // Returns 0 or libjpeg's message code.
    int Start()
    {
        try {
            Coder = std::make_unique<TBlockCoder>(
                Run.Tables.Layout.Codes, Run.Tables.Known, Run.Tables.Quality, Run.Job.Width, Run.Job.Height);
        } catch (const std::bad_alloc&) {
            return FaultCode(TFault::Memory);
        }
        return 0;
    }

    static bool Rows(void* Context, int McuRow, const uint8_t** Rows)
    {
        auto* Worker = static_cast<TWorker*>(Context);
        return Worker->Run.Job.Supply(Worker->Run.Job.SupplyContext, Worker->Index, McuRow, Rows);
    }

    // Codes part Part into its slot; 0 or a message code.
    int Code(int Part)
    {
        const int64_t First = Part * Run.McusPerPart;
        const int64_t Last = std::min(Run.Mcus, First + Run.McusPerPart);
        try {
            return Coder->CodePart(First, Last, Rows, this, Run.Parts[Part].Coded);
        } catch (const std::bad_alloc&) {
            return FaultCode(TFault::Memory);
        }
    }
};

// Under Guard: what a thread does next, with the part it takes. Writing
// comes first, as it is the one step taken in order. A thread other than
// the calling one leaves once no part is left to code.
TStep NextStep(TRun& Run, bool Calling, int& Part)
{
    if (Run.Failure != 0 || Run.Parts.Released() == Run.Parts.Total())
        return TStep::Leave;
    if (!Run.Writing && Run.Parts.Released() < Run.Linked
        && Run.Parts[Run.Parts.Released()].State == TPartState::Placed) {
        Part = Run.Parts.Released();
        Run.Writing = true;
        return TStep::Write;
    }
    if ((Part = Run.Placeable()) >= 0) {
        Run.Parts[Part].State = TPartState::Placing;
        return TStep::Place;
    }
    if (Run.Parts.CanTake()) {
        Part = Run.Parts.Take();
        Run.Parts[Part].State = TPartState::Coding;
        return TStep::Code;
    }
    return Calling || Run.Parts.Taken() < Run.Parts.Total() ? TStep::Wait : TStep::Leave;
}

void TRun::Finish(TStep Step, int Part, int Code)
{
    Failure = Failure != 0 ? Failure : Code;
    TPartSlot& Slot = Parts[Part];
    switch (Step) {
    case TStep::Write:
        Slot.State = TPartState::Free;
        Writing = false;
        Parts.Release();
        break;
    case TStep::Place:
        Slot.State = TPartState::Placed;
        break;
    default:
        Slot.State = TPartState::Coded;
        Link();
        break;
    }
    Changed.notify_all();
}

// Hands Placed to the writer in pieces of at most WritePiece bytes, so that
// a writer that keeps a few pieces waiting keeps little memory.
bool WritePieces(TRun& Run, const TPlacedPart& Placed)
{
    for (size_t At = 0; At < Placed.Size; At += WritePiece)
        if (!Run.Write(Run.WriteContext, Placed.Bytes.get() + At, std::min(WritePiece, Placed.Size - At)))
            return false;
    return true;
}

// Takes Step on Part outside the guard; 0 or libjpeg's message code.
int Take(TRun& Run, TStep Step, int Part, TWorker& Worker)
{
    TPartSlot& Slot = Run.Parts[Part];
    switch (Step) {
    case TStep::Write:
        return WritePieces(Run, Slot.Placed) ? 0 : FaultCode(TFault::Write);
    case TStep::Place:
        return PlacePart(Slot.Carried, Slot.First, Slot.Coded.Bits, Slot.Placed) ? 0 : FaultCode(TFault::Memory);
    default:
        return Worker.Code(Part);
    }
}

// Takes steps with Worker until none is left for this thread or the run
// failed.
void TakeSteps(TRun& Run, TWorker& Worker, bool Calling) noexcept
{
    std::unique_lock Lock(Run.Guard);
    for (int Part = 0;;) {
        const TStep Step = NextStep(Run, Calling, Part);
        if (Step == TStep::Leave)
            return;
        if (Step == TStep::Wait) {
            Run.Changed.wait(Lock);
            continue;
        }
        Lock.unlock();
        const int Code = Take(Run, Step, Part, Worker);
        Lock.lock();
        Run.Finish(Step, Part, Code);
    }
}

// A thread besides the calling one, with a coder of its own; a thread
// without the memory for one leaves the parts to the others, and returns
// false.
bool CodeParts(TRun& Run, int Index) noexcept
{
    std::unique_ptr<TWorker> Worker;
    try {
        Worker = std::make_unique<TWorker>(Run, Index);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (Worker->Start() != 0)
        return false;
    TakeSteps(Run, *Worker, false);
    return true;
}

bool TRun::Help() noexcept
{
    const int Place = HelpersIn.fetch_add(1);
    return Place < Job.Helpers && CodeParts(*this, std::max(1, Job.Threads) + Place);
}

void PlanParts(TRun& Run, int Threads)
{
    Run.Mcus = int64_t { McusAlong(Run.Job.Width) } * McusAlong(Run.Job.Height);
    Run.McusPerPart
        = Run.Job.McusPerPart > 0 ? Run.Job.McusPerPart : PlanMcusPerPart(Run.Job.Width, Run.Job.Height, Threads);
    Run.Parts = TOrderedWindow<TPartSlot>(
        static_cast<int>((Run.Mcus + Run.McusPerPart - 1) / Run.McusPerPart), Threads + SpareParts);
}

// Codes, places and writes every part; returns 0 or the first failure's
// message code.
int CodeSegment(TRun& Run)
{
    TWorker Own(Run, 0);
    if (const int Code = Own.Start())
        return Code;
    std::vector<std::jthread> Spawned;
    const int Threads = std::min(std::max(1, Run.Job.Threads), Run.Parts.Total());
    try {
        for (int Index = 1; Index < Threads; ++Index)
            Spawned.emplace_back([&Run, Index] { CodeParts(Run, Index); });
    } catch (const std::exception&) {
        // With fewer threads the same parts are coded, more of them here.
    }
    if (Run.Job.Offer)
        Run.Job.Offer(Run.Job.OfferContext, &Run);
    TakeSteps(Run, Own, true);
    // Every part is written, or the run failed: the threads leave.
    Run.Changed.notify_all();
    if (Run.Job.Offer)
        Run.Job.Offer(Run.Job.OfferContext, nullptr);
    Spawned.clear();
    return Run.Failure;
}

} // namespace

int64_t PlanMcusPerPart(int Width, int Height, int Threads, int RowsAligned)
{
    const int64_t McuColumns = std::max<int64_t>(1, McusAlong(Width));
    const int64_t RowPixels = McuSide * McuSide * McuColumns;
    // Aligned rows are given up where they would make a part more than twice
    // its pixels: the coded bytes in flight grow with them.
    const int64_t Aligned = RowsAligned > 1 && RowsAligned * RowPixels <= 2 * PixelsPerPart ? RowsAligned : 1;
    const int64_t Balanced = McusAlong(Height) / (PartsPerThread * int64_t { std::max(1, Threads) });
    const int64_t Rows = std::min(PixelsPerPart / RowPixels, Balanced);
    return std::max(Aligned, (Rows + Aligned - 1) / Aligned * Aligned) * McuColumns;
}

namespace Entropy {

void EncodeWithTables(const TCoderTables& Tables, const TParallelJob& Job, TByteWriter Write, void* WriteContext)
{
    std::vector<uint8_t> Header;
    WriteHeaderFor(Tables.Layout, Job.Width, Job.Height, Header);
    if (!Write(WriteContext, Header.data(), Header.size()))
        ThrowJpegError(FaultCode(TFault::Write));

    TRun Run(Job, Tables, Write, WriteContext);
    PlanParts(Run, std::max(1, Job.Threads) + std::max(0, Job.Helpers));
    if (const int Code = CodeSegment(Run))
        ThrowJpegError(Code);
    if (!FinishSegment(Run.Carry, Write, WriteContext))
        ThrowJpegError(FaultCode(TFault::Write));
}

} // namespace Entropy
