#include "ParallelEncoder.h"

#include "LibjpegBridge.h"

#include "jpeg/Compressor.h"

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

// Pixels a part holds at the least when the job leaves the choice.
constexpr int64_t PixelsPerPart = int64_t { 1 } << 20;

// The state the workers and the joining thread share. Parts are taken in
// order; at most Window of them are coded or waiting to be joined at once,
// each in its own slot.
struct TRun final : TParallelHelp {
    const TParallelJob& Job;
    const TPictureCodes& Codes;
    int Quality = 0;
    int64_t McusPerPart = 0;
    int64_t Mcus = 0;
    int Parts = 0;
    int Window = 0;
    std::vector<TCodedPart> Slots;
    std::vector<char> Done;

    mutable std::mutex Guard;
    std::condition_variable Changed;
    int NextPart = 0;
    int Joined = 0;
    // libjpeg's message code of the first failure; 0 while none.
    int Failure = 0;
    // Helpers' places taken so far; each is taken once.
    std::atomic<int> HelpersIn = 0;

    TRun(const TParallelJob& Parallel, const TPictureCodes& PictureCodes)
        : Job(Parallel)
        , Codes(PictureCodes)
    {
    }
    int PartsLeft() const noexcept override
    {
        std::lock_guard Lock(Guard);
        return Failure == 0 ? Parts - NextPart : 0;
    }
    bool Help() noexcept override;

    // Under Guard: a part may be taken.
    bool CanTake() const { return NextPart < Parts && NextPart < Joined + Window; }
    void Fail(int Code)
    {
        {
            std::lock_guard Lock(Guard);
            if (Failure == 0)
                Failure = Code;
        }
        Changed.notify_all();
    }
};

// One coding thread's own: its DCT and its block coder, whose cache it keeps
// from part to part.
struct TWorker {
    TRun& Run;
    int Index;
    TLumaTransform Transform;
    std::unique_ptr<TBlockCoder> Coder;

    TWorker(TRun& Shared, int Number)
        : Run(Shared)
        , Index(Number)
    {
    }

    // Returns 0 or libjpeg's message code.
    int Start()
    {
        if (const int Code = Transform.Start(Run.Job.Width, Run.Job.Height, Run.Quality))
            return Code;
        try {
            Coder = std::make_unique<TBlockCoder>(
                Run.Codes, Run.Job.Width, Run.Job.Height, TLumaTransform::Forward, &Transform);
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

    // Codes part Part into its slot and marks it done; 0 or a message code.
    int Code(int Part)
    {
        const int64_t First = Part * Run.McusPerPart;
        const int64_t Last = std::min(Run.Mcus, First + Run.McusPerPart);
        TCodedPart& Slot = Run.Slots[static_cast<size_t>(Part % Run.Window)];
        try {
            if (!Coder->CodePart(First, Last, Rows, this, Slot))
                return FaultCode(TFault::Read);
        } catch (const std::bad_alloc&) {
            return FaultCode(TFault::Memory);
        }
        {
            std::lock_guard Lock(Run.Guard);
            Run.Done[static_cast<size_t>(Part % Run.Window)] = 1;
        }
        Run.Changed.notify_all();
        return 0;
    }
};

// A coding thread besides the calling one: takes the next part while the
// window has room, until none is left or the run failed. A thread without
// the memory for a coder of its own leaves the parts to the others, and
// returns false.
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
    for (;;) {
        int Part = 0;
        {
            std::unique_lock Lock(Run.Guard);
            Run.Changed.wait(Lock, [&] { return Run.Failure != 0 || Run.NextPart >= Run.Parts || Run.CanTake(); });
            if (Run.Failure != 0 || Run.NextPart >= Run.Parts)
                return true;
            Part = Run.NextPart++;
        }
        if (const int Code = Worker->Code(Part)) {
            Run.Fail(Code);
            return true;
        }
    }
}

bool TRun::Help() noexcept
{
    const int Place = HelpersIn.fetch_add(1);
    return Place < Job.Helpers && CodeParts(*this, std::max(1, Job.Threads) + Place);
}

// The calling thread: joins the parts in order as they are done, and codes
// parts itself while the next one to join is not.
void JoinParts(TRun& Run, TWorker& Own, TSegmentJoiner& Joiner)
{
    int Predictor = 0;
    std::unique_lock Lock(Run.Guard);
    while (Run.Failure == 0 && Run.Joined < Run.Parts) {
        const size_t Slot = static_cast<size_t>(Run.Joined % Run.Window);
        if (Run.Done[Slot]) {
            Lock.unlock();
            const bool Written = Joiner.Join(Run.Slots[Slot], Predictor);
            Predictor = Run.Slots[Slot].LastDc;
            Lock.lock();
            Run.Done[Slot] = 0;
            ++Run.Joined;
            Lock.unlock();
            if (!Written)
                Run.Fail(FaultCode(TFault::Write));
            Run.Changed.notify_all();
            Lock.lock();
        } else if (Run.CanTake()) {
            const int Part = Run.NextPart++;
            Lock.unlock();
            if (const int Code = Own.Code(Part))
                Run.Fail(Code);
            Lock.lock();
        } else {
            Run.Changed.wait(Lock);
        }
    }
}

void PlanParts(TRun& Run, int Threads)
{
    const int64_t McuColumns = (Run.Job.Width + 15) / 16;
    const int64_t McuRows = (Run.Job.Height + 15) / 16;
    Run.Mcus = McuColumns * McuRows;
    Run.McusPerPart = Run.Job.McusPerPart > 0 ? Run.Job.McusPerPart
                                              : McuColumns * std::max<int64_t>(1, PixelsPerPart / (256 * McuColumns));
    Run.Parts = static_cast<int>((Run.Mcus + Run.McusPerPart - 1) / Run.McusPerPart);
    Run.Window = 2 * Threads + 2;
    Run.Slots.resize(static_cast<size_t>(Run.Window));
    Run.Done.assign(static_cast<size_t>(Run.Window), 0);
}

// Codes and joins every part; returns 0 or the first failure's message code.
int CodeSegment(TRun& Run, TSegmentJoiner& Joiner)
{
    TWorker Own(Run, 0);
    if (const int Code = Own.Start())
        return Code;
    std::vector<std::jthread> Spawned;
    const int Threads = std::min(std::max(1, Run.Job.Threads), Run.Parts);
    try {
        for (int Index = 1; Index < Threads; ++Index)
            Spawned.emplace_back([&Run, Index] { CodeParts(Run, Index); });
    } catch (const std::exception&) {
        // With fewer threads the same parts are coded, more of them here.
    }
    if (Run.Job.Offer)
        Run.Job.Offer(Run.Job.OfferContext, &Run);
    JoinParts(Run, Own, Joiner);
    // Every part is taken, or the run failed: the threads leave.
    Run.Changed.notify_all();
    if (Run.Job.Offer)
        Run.Job.Offer(Run.Job.OfferContext, nullptr);
    Spawned.clear();
    return Run.Failure;
}

// The whole compression, once the settings are known to apply.
void EncodeParallel(const TJpegSettings& Settings, const TParallelJob& Job, TByteWriter Write, void* WriteContext)
{
    TPictureCodes Codes;
    std::vector<uint8_t> Header;
    if (!WriteHeaderMarkers(Job.Width, Job.Height, Settings.Quality, Header, Codes))
        ThrowJpegError(FaultCode(TFault::NotApplicable));
    Codes.Prepare();
    if (!Write(WriteContext, Header.data(), Header.size()))
        ThrowJpegError(FaultCode(TFault::Write));

    TRun Run(Job, Codes);
    Run.Quality = Settings.Quality;
    PlanParts(Run, std::max(1, Job.Threads) + std::max(0, Job.Helpers));
    TSegmentJoiner Joiner(Codes.Luma, Write, WriteContext);
    if (const int Code = CodeSegment(Run, Joiner))
        ThrowJpegError(Code);
    if (!Joiner.Finish())
        ThrowJpegError(FaultCode(TFault::Write));
}

// A small picture with what the coder tells apart: two-tone, uniform and
// noisy blocks, blocks of the padding past both edges, parts of single MCUs
// on several threads.
struct TProbe {
    static constexpr int Width = 45;
    static constexpr int Height = 38;
    uint8_t Pixels[Height][(Width + 15) / 16 * 16];

    TProbe()
    {
        uint32_t Noise = 2463534242u;
        for (int Y = 0; Y < Height; ++Y) {
            for (int X = 0; X < Width; ++X) {
                Noise ^= Noise << 13;
                Noise ^= Noise >> 17;
                Noise ^= Noise << 5;
                const uint8_t Cell = (X / 10 + Y / 10) % 2 == 0 ? 255 : 0;
                const uint8_t Kinds[] = { Cell, 0, static_cast<uint8_t>(Noise), 200 };
                Pixels[Y][X] = Kinds[(X / 8 + Y / 8) % 4];
            }
            std::fill(std::begin(Pixels[Y]) + Width, std::end(Pixels[Y]), Pixels[Y][Width - 1]);
        }
    }

    static bool Rows(void* Context, int First, int Count, const uint8_t** Rows)
    {
        for (int Row = 0; Row < Count; ++Row)
            Rows[Row] = static_cast<const TProbe*>(Context)->Pixels[First + Row];
        return true;
    }
    static bool McuRows(void* Context, int, int McuRow, const uint8_t** Rows)
    {
        for (int Row = 0; Row < 16; ++Row)
            Rows[Row] = static_cast<const TProbe*>(Context)->Pixels[std::min(16 * McuRow + Row, Height - 1)];
        return true;
    }
};

// Whether the probe comes out as libjpeg's own coder writes it from
// scanlines; checked once per process.
bool ProbeMatches()
{
    static const bool Matches = [] {
        try {
            TProbe Probe;
            const TJpegSettings Settings { 30, false, false };
            std::vector<uint8_t> Own;
            std::vector<uint8_t> Library;
            EncodeParallel(
                Settings, { Probe.Width, Probe.Height, TProbe::McuRows, &Probe, 3, 1 }, AppendToVector, &Own);
            CompressLuma(Settings, Probe.Width, Probe.Height, TProbe::Rows, &Probe, AppendToVector, &Library,
                TLumaEncoder::Reference);
            return Own == Library;
        } catch (const std::exception&) {
            return false;
        }
    }();
    return Matches;
}

} // namespace

bool ParallelEncoderApplies(const TJpegSettings& Settings)
{
    return !Settings.Grayscale && !Settings.Progressive && BridgeAvailable() && ProbeMatches();
}

void CompressLumaParallel(const TJpegSettings& Settings, const TParallelJob& Job, TByteWriter Write, void* WriteContext)
{
    if (Job.Width <= 0 || Job.Height <= 0)
        return;
    if (!ParallelEncoderApplies(Settings))
        ThrowJpegError(FaultCode(TFault::NotApplicable));
    try {
        EncodeParallel(Settings, Job, Write, WriteContext);
    } catch (const std::bad_alloc&) {
        ThrowJpegError(FaultCode(TFault::Memory));
    }
}
