#include "convert/CellBands.h"

#include "convert/Pipeline.h"

#include <algorithm>

// Ranges of bands as the pipeline cuts them for the threads; the caller
// takes each range's cells as they are, so there is no step of its own.
class TCellBands::TRanges final : public TPipelineSink {
public:
    TRanges(int Bands, int BandsPerRange)
        : Count(Bands)
        , PerRange(BandsPerRange)
    {
    }

    int RangeCount() const override { return (Count + PerRange - 1) / PerRange; }
    TBandSpan BandsOf(int Range) const override { return EvenBands(Range, PerRange, Count); }
    void Prepare(int, int) override { }
    void Work(int, const TPipelineRange&) override { }
    void Use(const TPipelineRange&) override { }

private:
    const int Count;
    const int PerRange;
};

TCellBands::TCellBands(TFileStream& Stream, int Threads)
    : Pipeline(std::make_unique<TPipeline>(&Stream, TPipelineOptions { .Threads = std::max(1, Threads) }))
    , Ranges(
          std::make_unique<TRanges>(Pipeline->BandCount(), BandsPerRangeFor(Pipeline->Picture(), std::max(1, Threads))))
{
}

TCellBands::~TCellBands() = default;

TPictureSize TCellBands::Picture() const { return Pipeline->Picture(); }
int TCellBands::Columns() const { return Pipeline->CellColumns(); }
int TCellBands::Rows() const { return Pipeline->BandCount(); }

const uint8_t* TCellBands::Next()
{
    if (NextBand >= Rows())
        return nullptr;
    if (!Current || NextBand >= Current->Bands.End) {
        // The threads start with the first band asked for.
        if (!Reader)
            Reader = std::make_unique<TPipelineReader>(*Pipeline, *Ranges);
        Current = Reader->Next();
        if (!Current)
            return nullptr;
    }
    return Current->BandCells(NextBand++);
}
