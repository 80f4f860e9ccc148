/*
 * Sizes the ranges and the window, starts and stops the threads, and gives the calling thread two
 * ways in: Run, which takes steps until the work ends, and TPipelineReader, which hands out
 * finished ranges one by one. Both go through Begin, Start for worker 0 and TakeSteps, and close
 * with End. The threads share the window, the stop flag and the first failure under Guard; that
 * failure is rethrown on the calling thread.
 */
#include "convert/internal/Pipeline.h"

#include "convert/BandReader.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

namespace {

// The file's bytes a range holds, about: a few MiB, so that a range's rows
// are still in the cache when its sink's step reads their cells.
constexpr int64_t RangeBytes = int64_t { 4 } << 20;
// The ranges each thread takes at least, where the picture has the bands.
constexpr int RangesPerThread = 4;
// The slots beyond one a worker, so that a worker finding the next range
// slow to use need not wait.
constexpr int SpareSlots = 4;

} // namespace

TBandSpan EvenBands(int Range, int BandsPerRange, int Bands)
{
    // The product is taken in 64 bits and both ends are clamped: with 10 bands, 4 a range, range 2
    // is bands 8 to 10 and range 3 is empty.
    const int64_t First = int64_t { Range } * BandsPerRange;
    return { static_cast<int>(std::min<int64_t>(First, Bands)),
        static_cast<int>(std::min<int64_t>(First + BandsPerRange, Bands)) };
}

int BandsPerRangeFor(TPictureSize Picture, int Threads, int Aligned)
{
    // At least 1, as an empty picture has no width and the value is a divisor below.
    const int64_t BandBytes = std::max<int64_t>(1, int64_t { Picture.Width } * 3 * CellSize);
    const int64_t Bands = (Picture.Height + CellSize - 1) / CellSize;
    const int64_t Balanced = Bands / (int64_t { RangesPerThread } * std::max(1, Threads));
    // The smaller of the cache's and the balance's share: 100 bands on 4 threads allow 100 / 16 =
    // 6 bands a range.
    const int64_t Wanted = std::max<int64_t>(1, std::min(RangeBytes / BandBytes, Balanced));
    const int64_t Step = std::max(1, Aligned);
    // Rounds up to a multiple of Step (6 becomes 8 for a Step of 4), then caps at the band count,
    // though not below one Step.
    return static_cast<int>(std::min<int64_t>((Wanted + Step - 1) / Step * Step, std::max<int64_t>(Step, Bands)));
}

TPipeline::TPipeline(TFileStream* Stream, const TPipelineOptions& Options)
    : Size(Stream ? PictureSizeOf(*Stream) : TPictureSize {})
    , Shared(std::make_unique<TShared>(Stream, Options, Size))
{
}

TPipeline::~TPipeline() = default;

int TPipeline::BandCount() const { return Shared->Bands; }
int TPipeline::CellColumns() const { return Shared->Columns; }
int TPipeline::Workers() const { return Shared->Workers(); }

TPipeline::TShared::TShared(TFileStream* Source, const TPipelineOptions& Given, TPictureSize Picture)
    : Stream(Source)
    , Options(Given)
    , Bands((Picture.Height + CellSize - 1) / CellSize)
    , Columns((Picture.Width + CellSize - 1) / CellSize)
{
    Options.Threads = std::max(1, Options.Threads);
    Options.Helpers = Options.Desk ? std::max(0, Options.Helpers) : 0;
}

int TPipeline::TShared::Workers() const { return Options.Threads + Options.Helpers; }

int TPipeline::TShared::SlotsFor(const TPipelineSink& Chosen) const
{
    const int Ranges = Chosen.RangeCount();
    const TBandSpan First = Ranges > 0 ? Chosen.BandsOf(0) : TBandSpan {};
    const int64_t Cells = Stream ? int64_t { std::max(0, First.End - First.First) } * Columns : 0;
    const int64_t PerRange = std::max<int64_t>(1, Cells + Options.BytesPerRange);
    // Two slots even when the budget holds fewer. With 1 MiB a range, a 12 MiB budget, 4 workers
    // and 100 ranges, the result is min(12, 8, 100) = 8.
    const int64_t Fitting = std::max<int64_t>(2, Options.Budget / PerRange);
    return static_cast<int>(std::max<int64_t>(1, std::min<int64_t>({ Fitting, Workers() + SpareSlots, Ranges })));
}

void TPipeline::TShared::Begin(TPipelineSink& Chosen, bool Pull)
{
    Sink = &Chosen;
    Pulled = Pull;
    const int Slots = SlotsFor(Chosen);
    Window = TOrderedWindow<TSlot>(std::max(0, Chosen.RangeCount()), Slots);
    // Must precede the pool, whose threads call into the sink as soon as they start.
    Chosen.Prepare(Slots, Workers());
    const int Threads = std::min(Options.Threads, std::max(1, Window.Total()));
    try {
        for (int Index = 1; Index < Threads; ++Index)
            Pool.emplace_back([this, Index] { Serve(Index, TRole::Pool); });
    } catch (const std::system_error&) {
        // A thread the system cannot start (EAGAIN) leaves its work to the
        // others; the calling thread is always one of them.
    }
    if (Options.Desk && Options.Helpers > 0 && Window.Total() > 0) {
        try {
            Options.Desk->Open(Owner);
            Offered = true;
        } catch (const std::exception&) {
            // Unhelped, the pipeline goes on on its own threads.
        }
    }
}

void TPipeline::TShared::End() noexcept
{
    {
        std::lock_guard Lock(Guard);
        // Set under Guard so that a thread about to wait cannot miss the wake-up. Begin does not
        // clear it, so a pipeline serves one Run or one reader.
        Stopped = true;
    }
    Changed.notify_all();
    if (Offered) {
        Options.Desk->Close(Owner);
        Offered = false;
    }
    Pool.clear();
}

void TPipeline::TShared::Fail(std::exception_ptr Error) noexcept
{
    // Callers hold Guard. Later errors are dropped, so the first one is what the caller sees.
    if (!Failure)
        Failure = std::move(Error);
}

// Makes Worker ready for steps; the failure that stopped it, if any.
std::exception_ptr TPipeline::TShared::Start(TWorker& Worker) noexcept
{
    try {
        if (Stream)
            Worker.Reader = std::make_unique<TBandReader>(*Stream);
        Sink->StartWorker(Worker.Index);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

bool TPipeline::TShared::Serve(int Index, TRole Role) noexcept
{
    TWorker Worker { Index, nullptr };
    // The error is not recorded in Failure: the other workers go on without this one.
    if (Start(Worker))
        return false;
    TakeSteps(Worker, Role);
    return true;
}

void TPipeline::Run(TPipelineSink& Sink)
{
    TShared& Run = *Shared;
    Run.Owner = this;
    Run.Begin(Sink, false);
    TWorker Own { 0, nullptr };
    if (std::exception_ptr Error = Run.Start(Own)) {
        std::lock_guard Lock(Run.Guard);
        // Wakes nobody itself; End, which follows, wakes the waiting threads.
        Run.Fail(std::move(Error));
    } else {
        Run.TakeSteps(Own, TRole::Calling);
    }
    Run.End();
    if (Run.Failure)
        std::rethrow_exception(Run.Failure);
}

int TPipeline::BandsLeft() const noexcept
{
    TShared& Run = *Shared;
    std::lock_guard Lock(Run.Guard);
    if (!Run.Sink || Run.Failure || Run.Stopped || !Run.Window.CanTake())
        return 0;
    // Counts from the first band of the next range to take: 10 bands, 4 a range, two ranges taken,
    // leaves 10 - 8 = 2.
    return Run.Bands - Run.Sink->BandsOf(Run.Window.Taken()).First;
}

bool TPipeline::Help() noexcept
{
    TShared& Run = *Shared;
    // Each call draws a new number and none is given back. With 4 threads and 2 helpers, the first
    // two calls become workers 4 and 5, and the third is refused.
    const int Place = Run.HelpersIn.fetch_add(1);
    return Place < Run.Options.Helpers && Run.Serve(Run.Options.Threads + Place, TRole::Helper);
}

TPipelineReader::TPipelineReader(TPipeline& Running, TPipelineSink& Sink)
    : Pipeline(Running)
{
    TPipeline::TShared& Run = *Pipeline.Shared;
    Run.Owner = &Pipeline;
    Run.Begin(Sink, true);
    Started = true;
    Run.Caller = std::make_unique<TPipeline::TWorker>(TPipeline::TWorker { 0, nullptr });
    if (std::exception_ptr Error = Run.Start(*Run.Caller)) {
        std::lock_guard Lock(Run.Guard);
        // Kept for Next to rethrow: a constructor that throws runs no destructor, so End would be
        // skipped with the pool running.
        Run.Fail(std::move(Error));
    }
}

TPipelineReader::~TPipelineReader()
{
    if (Started)
        Pipeline.Shared->End();
}

const TPipelineRange* TPipelineReader::Next()
{
    TPipeline::TShared& Run = *Pipeline.Shared;
    if (Holding) {
        std::lock_guard Lock(Run.Guard);
        // Frees the slot and clears Using, without which NextStep would give no further range. The
        // held range is still the oldest, so Released() is its index.
        Run.Done(TStep::Give, Run.Window.Released(), nullptr);
        Holding = false;
    }
    // Works and finishes other ranges until the oldest is ready; -1 means a failure or that every
    // range was released.
    const int Item = Run.TakeSteps(*Run.Caller, TRole::Pull);
    if (Item >= 0) {
        Holding = true;
        return &Run.Window[Item].Range;
    }
    std::lock_guard Lock(Run.Guard);
    if (Run.Failure)
        std::rethrow_exception(Run.Failure);
    return nullptr;
}
