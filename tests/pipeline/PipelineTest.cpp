// The pipeline against a band reader read band by band on one thread: every
// range's cells, its steps in their order, the ordered steps in file order,
// failures that stop the reading, helpers that join, and the pulling reader.

#include "TestSupport.h"

#include "convert/BandReader.h"
#include "convert/Pipeline.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace TestSupport;

namespace {

// Every band's cells of Stream, read in turn by one band reader.
std::vector<uint8_t> CellsOneByOne(TFileStream& Stream, TCellForm Form)
{
    TBandReader Reader(Stream);
    const auto Columns = static_cast<size_t>(Reader.CellColumns());
    std::vector<uint8_t> Cells;
    for (int Band = 0; Band < Reader.BandCount(); ++Band) {
        const uint8_t* Row = Form == TCellForm::Counts ? Reader.CountBand(Band) : Reader.ReadBand(Band);
        Cells.insert(Cells.end(), Row, Row + Columns);
    }
    return Cells;
}

// Copies the cells into a grid in its parallel step and checks the order
// of the steps; Overlap makes each range share its first band with the one
// before; a use of range FailAt throws.
class TCheckingSink final : public TPipelineSink {
public:
    TCheckingSink(int BandCount, int ColumnCount, int BandsPerRange, int Shared = 0, int Failing = -1)
        : Bands(BandCount)
        , Columns(ColumnCount)
        , PerRange(BandsPerRange)
        , Overlap(Shared)
        , FailAt(Failing)
        , Grid(static_cast<size_t>(Bands) * static_cast<size_t>(Columns))
        , Steps(static_cast<size_t>(RangeCount()))
    {
    }

    int RangeCount() const override { return (Bands + PerRange - 1) / PerRange; }
    TBandSpan BandsOf(int Range) const override
    {
        TBandSpan Span = EvenBands(Range, PerRange, Bands);
        Span.First = std::max(0, Span.First - Overlap);
        return Span;
    }
    void Prepare(int SlotCount, int WorkerCount) override
    {
        Slots = SlotCount;
        Workers = WorkerCount;
    }
    void Work(int Worker, const TPipelineRange& Range) override
    {
        EXPECT_EQ(Range.Slot, Range.Index % Slots);
        EXPECT_LT(Worker, Workers);
        Advance(Range.Index, 0);
        WorkedBy[Worker < 64 ? Worker : 63] = true;
        ++Worked;
        if (!Range.Cells)
            return;
        const auto Width = static_cast<size_t>(Columns);
        // A band two ranges share is the same in both; the later one's own
        // bands are copied.
        for (int Band = EvenBands(Range.Index, PerRange, Bands).First; Band < Range.Bands.End; ++Band)
            std::memcpy(Grid.data() + static_cast<size_t>(Band) * Width, Range.BandCells(Band), Width);
    }
    void Link(const TPipelineRange& Range) override
    {
        EXPECT_EQ(Range.Index, Linked++);
        Advance(Range.Index, 1);
    }
    void Finish(int /*Worker*/, const TPipelineRange& Range) override { Advance(Range.Index, 2); }
    void Use(const TPipelineRange& Range) override
    {
        EXPECT_EQ(Range.Index, Used++);
        Advance(Range.Index, 3);
        if (Range.Index == FailAt)
            throw EWriteError("Cannot write the picture");
    }

    const int Bands, Columns, PerRange, Overlap, FailAt;
    std::vector<uint8_t> Grid;
    std::vector<std::atomic<int>> Steps;
    std::atomic<int> Worked = 0;
    int Linked = 0;
    int Used = 0;
    int Slots = 0;
    int Workers = 0;
    std::atomic<bool> WorkedBy[64] = {};

private:
    // Each range takes its steps one after another.
    void Advance(int Range, int Step)
    {
        EXPECT_EQ(Steps[static_cast<size_t>(Range)].exchange(Step + 1), Step) << "range " << Range;
    }
};

struct TCase {
    size_t FileBytes;
    int Threads;
    int PerRange;
    int Overlap;
    TCellForm Form;
};

} // namespace

TEST(Pipeline, CellsAndOrderMatchOneReaderAtATime)
{
    TTempFolder Folder;
    const TCase Cases[] = {
        { 3'000'000, 1, 4, 0, TCellForm::Tones },
        { 3'000'000, 3, 4, 0, TCellForm::Tones },
        { 3'000'000, 8, 1, 0, TCellForm::Counts },
        { 3'000'000, 5, 7, 1, TCellForm::Tones },
        { 1'234'567, 4, 3, 0, TCellForm::Counts },
        { 100, 4, 2, 0, TCellForm::Tones },
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::Message() << Case.FileBytes << " bytes on " << Case.Threads << " threads");
        const std::string Name = Folder.File("input.bin");
        WriteBytes(Name, RandomBytes(Case.FileBytes, 7));
        TFileStream Stream(Name);
        std::atomic<int64_t> Done = 0;
        TPipeline Pipeline(&Stream, { Case.Threads, 0, nullptr, Case.Form, 0, PipelineBudget, &Done });
        TCheckingSink Sink(Pipeline.BandCount(), Pipeline.CellColumns(), Case.PerRange, Case.Overlap);
        Pipeline.Run(Sink);
        EXPECT_TRUE(Sink.Grid == CellsOneByOne(Stream, Case.Form));
        EXPECT_EQ(Sink.Used, Sink.RangeCount());
        EXPECT_EQ(Done.load(), static_cast<int64_t>(Case.FileBytes)) << "every byte counted once";
    }
}

TEST(Pipeline, WithoutAFileRangesComeWithoutCells)
{
    TPipeline Pipeline(nullptr, { 4 });
    TCheckingSink Sink(1000, 0, 10);
    Pipeline.Run(Sink);
    EXPECT_EQ(Sink.Used, 100);
}

// A use that fails stops the reading: the ranges read after it are the few
// the window held, and the failure comes out as it was thrown.
TEST(Pipeline, AFailedUseStopsTheReadingAndIsRethrown)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("input.bin");
    WriteBytes(Name, RandomBytes(6'000'000, 3));
    TFileStream Stream(Name);
    for (const int Threads : { 1, 4 }) {
        TPipeline Pipeline(&Stream, { Threads });
        TCheckingSink Sink(Pipeline.BandCount(), Pipeline.CellColumns(), 1, 0, 5);
        EXPECT_THROW(Pipeline.Run(Sink), EWriteError);
        EXPECT_EQ(Sink.Used, 6);
        EXPECT_LE(Sink.Worked.load(), 6 + Sink.Slots) << "of " << Sink.RangeCount();
    }
}

TEST(Pipeline, TheWindowKeepsToTheBudget)
{
    TPipeline Pipeline(nullptr, { 8, 0, nullptr, TCellForm::Tones, 1 << 20, 3 << 20 });
    TCheckingSink Sink(1000, 0, 10);
    Pipeline.Run(Sink);
    EXPECT_EQ(Sink.Slots, 3);
}

namespace {

// Sends two threads to help each pipeline opened, as a batch's idle ones.
class TTwoHelpers final : public TPipelineDesk {
public:
    void Open(THelpedJob* Job) override
    {
        for (int Thread = 0; Thread < 3; ++Thread)
            Helpers.emplace_back([this, Job] { Helped += Job->Help() ? 1 : 0; });
    }
    void Close(THelpedJob* /*Job*/) noexcept override { Helpers.clear(); }

    std::vector<std::jthread> Helpers;
    std::atomic<int> Helped = 0;
};

} // namespace

// Helpers take worker places after the pipeline's own; a third finds no
// place and says so.
TEST(Pipeline, HelpersJoinTheRunningPipeline)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("input.bin");
    WriteBytes(Name, RandomBytes(3'000'000, 5));
    TFileStream Stream(Name);
    TTwoHelpers Desk;
    TPipeline Pipeline(&Stream, { 1, 2, &Desk });
    TCheckingSink Sink(Pipeline.BandCount(), Pipeline.CellColumns(), 1);
    Pipeline.Run(Sink);
    EXPECT_EQ(Sink.Workers, 3);
    EXPECT_EQ(Desk.Helped.load(), 2);
    EXPECT_TRUE(Sink.Grid == CellsOneByOne(Stream, TCellForm::Tones));
    EXPECT_EQ(Pipeline.BandsLeft(), 0);
}

TEST(Pipeline, AReaderGivesTheRangesInOrder)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("input.bin");
    WriteBytes(Name, RandomBytes(2'000'000, 8));
    TFileStream Stream(Name);
    const std::vector<uint8_t> Expected = CellsOneByOne(Stream, TCellForm::Tones);
    for (const int Threads : { 1, 4 }) {
        TPipeline Pipeline(&Stream, { Threads });
        TCheckingSink Sink(Pipeline.BandCount(), Pipeline.CellColumns(), 2);
        std::vector<uint8_t> Pulled;
        int Index = 0;
        {
            TPipelineReader Reader(Pipeline, Sink);
            while (const TPipelineRange* Range = Reader.Next()) {
                EXPECT_EQ(Range->Index, Index++);
                const auto Count = static_cast<size_t>(Range->Bands.End - Range->Bands.First) * Range->Columns;
                Pulled.insert(Pulled.end(), Range->Cells, Range->Cells + Count);
            }
        }
        EXPECT_EQ(Index, Sink.RangeCount());
        EXPECT_TRUE(Pulled == Expected);
        EXPECT_EQ(Sink.Used, 0) << "the reader's caller uses the ranges";
    }
}

// A reader dropped half way stops the pool without waiting for the rest.
TEST(Pipeline, AReaderLeftEarlyStopsThePool)
{
    TPipeline Pipeline(nullptr, { 4 });
    TCheckingSink Sink(10000, 0, 1);
    {
        TPipelineReader Reader(Pipeline, Sink);
        for (int Range = 0; Range < 3; ++Range)
            ASSERT_NE(Reader.Next(), nullptr);
    }
    EXPECT_LE(Sink.Worked.load(), 3 + Sink.Slots);
}

TEST(Pipeline, RangesAreAlignedAndBalanced)
{
    EXPECT_EQ(BandsPerRangeFor({ 18000, 18000 }, 15, 8) % 8, 0);
    EXPECT_GE(BandsPerRangeFor({ 18000, 18000 }, 15, 8), 8);
    EXPECT_EQ(BandsPerRangeFor({ 10, 10 }, 15, 8), 8) << "never less than one aligned step";
    EXPECT_LE(BandsPerRangeFor({ 1000, 1000 }, 4), 100 / 16);
    const TBandSpan Last = EvenBands(3, 8, 30);
    EXPECT_EQ(Last.First, 24);
    EXPECT_EQ(Last.End, 30);
}
