#include "jpeg/internal/ParallelEncoder.h"

#include "jpeg/internal/Compressor.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace {

using namespace Entropy;

// The pixels a part holds, about, and the parts each thread takes at least.
constexpr int64_t PixelsPerPart = int64_t { 1 } << 20;
constexpr int PartsPerThread = 4;
// The most bytes handed to the writer at once.
constexpr size_t WritePiece = size_t { 256 } << 10;

struct TPartSlot {
    TCodedPart Coded;
    TPlacedPart Placed;
    // Known once the part is linked: what the part before left over, and
    // the DC difference of the first block.
    TBitRun Carried;
    TCodeWord First;
};

// One worker's block coder, whose probed blocks it keeps from part to part,
// and the range it codes.
struct TPartCoder {
    const TParallelJob& Job;
    const int Index;
    TBlockCoder Coder;
    const TPipelineRange* Range = nullptr;

    TPartCoder(const TParallelJob& Parallel, const TCoderTables& Tables, int Worker)
        : Job(Parallel)
        , Index(Worker)
        , Coder(Tables.Layout.Codes, Tables.Known, Tables.Quality, Parallel.Width, Parallel.Height)
    {
    }

    static bool Rows(void* Context, int McuRow, const uint8_t** Rows)
    {
        auto* Own = static_cast<TPartCoder*>(Context);
        const TParallelJob& Job = Own->Job;
        return Job.Pipeline ? Job.RangeRows(Job.SupplyContext, Own->Index, *Own->Range, McuRow, Rows)
                            : Job.Supply(Job.SupplyContext, Own->Index, McuRow, Rows);
    }
};

// The coder's parts as the pipeline's ranges: each part coded on a worker,
// linked to the one before it in order (what it carries is quick to find),
// placed into its bytes on any worker, many parts at once, and handed to
// Write in order.
class TPartSink final : public TPipelineSink {
public:
    TPartSink(const TParallelJob& Parallel, const TCoderTables& CoderTables, int64_t PartMcus, TByteWriter Writer,
        void* Context)
        : Job(Parallel)
        , Tables(CoderTables)
        , Write(Writer)
        , WriteContext(Context)
        , McusPerPart(PartMcus)
        , McuColumns(McusAlong(Parallel.Width))
        , Mcus(int64_t { McuColumns } * McusAlong(Parallel.Height))
    {
    }

    int RangeCount() const override { return static_cast<int>((Mcus + McusPerPart - 1) / McusPerPart); }
    TBandSpan BandsOf(int Part) const override;
    void Prepare(int SlotCount, int Workers) override
    {
        Slots.resize(static_cast<size_t>(SlotCount));
        Coders.resize(static_cast<size_t>(Workers));
    }
    void StartWorker(int Worker) override
    {
        Coders[static_cast<size_t>(Worker)] = std::make_unique<TPartCoder>(Job, Tables, Worker);
    }
    void Work(int Worker, const TPipelineRange& Range) override;
    void Link(const TPipelineRange& Range) override;
    void Finish(int Worker, const TPipelineRange& Range) override;
    void Use(const TPipelineRange& Range) override;

    // What the last part left over, once every part is used.
    TBitRun Carry;

private:
    const TParallelJob& Job;
    const TCoderTables& Tables;
    TByteWriter Write;
    void* WriteContext;
    const int64_t McusPerPart;
    const int McuColumns;
    const int64_t Mcus;
    std::vector<TPartSlot> Slots;
    std::vector<std::unique_ptr<TPartCoder>> Coders;
    // The last DC of the part linked last.
    int Predictor = 0;
};

// The bands of cells the pixel rows of the part's MCU rows lie in; none
// where the rows do not come from a pipeline's file.
TBandSpan TPartSink::BandsOf(int Part) const
{
    if (!Job.Pipeline)
        return {};
    const int64_t RowsPerPart = McusPerPart / McuColumns;
    const int64_t FirstRow = McuSide * RowsPerPart * Part;
    const int64_t EndRow = std::min<int64_t>(Job.Height, FirstRow + McuSide * RowsPerPart);
    return { static_cast<int>(FirstRow / CellSize), static_cast<int>((EndRow - 1) / CellSize + 1) };
}

void TPartSink::Work(int Worker, const TPipelineRange& Range)
{
    TPartCoder& Own = *Coders[static_cast<size_t>(Worker)];
    const int64_t First = Range.Index * McusPerPart;
    Own.Range = &Range;
    if (const int Code = Own.Coder.CodePart(First, std::min(Mcus, First + McusPerPart), TPartCoder::Rows, &Own,
            Slots[static_cast<size_t>(Range.Slot)].Coded))
        ThrowJpegError(Code);
}

void TPartSink::Link(const TPipelineRange& Range)
{
    TPartSlot& Slot = Slots[static_cast<size_t>(Range.Slot)];
    Slot.Carried = Carry;
    Slot.First = Tables.Layout.Codes.Luma.DcDifference(Slot.Coded.FirstDc - Predictor);
    Carry = CarriedPast(Slot.Carried, Slot.First, Slot.Coded.Bits);
    Predictor = Slot.Coded.LastDc;
}

void TPartSink::Finish(int /*Worker*/, const TPipelineRange& Range)
{
    TPartSlot& Slot = Slots[static_cast<size_t>(Range.Slot)];
    if (!PlacePart(Slot.Carried, Slot.First, Slot.Coded.Bits, Slot.Placed))
        ThrowJpegError(FaultCode(TFault::Memory));
}

// Hands the placed part to the writer in pieces of at most WritePiece
// bytes, so that a writer that keeps a few pieces waiting keeps little
// memory.
void TPartSink::Use(const TPipelineRange& Range)
{
    const TPlacedPart& Placed = Slots[static_cast<size_t>(Range.Slot)].Placed;
    for (size_t At = 0; At < Placed.Size; At += WritePiece)
        if (!Write(WriteContext, Placed.Bytes.get() + At, std::min(WritePiece, Placed.Size - At)))
            ThrowJpegError(FaultCode(TFault::Write));
}

// The MCUs of a part: the job's, else planned for every worker; whole MCU
// rows where the rows come from a pipeline's ranges of bands.
int64_t PartMcus(const TParallelJob& Job, int Workers)
{
    const int64_t Planned = Job.McusPerPart > 0 ? Job.McusPerPart : PlanMcusPerPart(Job.Width, Job.Height, Workers);
    const int64_t Row = McusAlong(Job.Width);
    return Job.Pipeline ? (Planned + Row - 1) / Row * Row : Planned;
}

// Codes, places and writes every part on the job's pipeline, or on one of
// the calling thread and Job.Threads - 1 others without it.
TBitRun CodeSegment(const TCoderTables& Tables, const TParallelJob& Job, TByteWriter Write, void* WriteContext)
{
    std::unique_ptr<TPipeline> Own;
    if (!Job.Pipeline)
        Own = std::make_unique<TPipeline>(nullptr, TPipelineOptions { std::max(1, Job.Threads) });
    TPipeline& Pipeline = Job.Pipeline ? *Job.Pipeline : *Own;
    TPartSink Sink(Job, Tables, PartMcus(Job, Pipeline.Workers()), Write, WriteContext);
    Pipeline.Run(Sink);
    return Sink.Carry;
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
    TBitRun Carry;
    try {
        Carry = CodeSegment(Tables, Job, Write, WriteContext);
    } catch (const std::bad_alloc&) {
        ThrowJpegError(FaultCode(TFault::Memory));
    }
    if (!FinishSegment(Carry, Write, WriteContext))
        ThrowJpegError(FaultCode(TFault::Write));
}

} // namespace Entropy
