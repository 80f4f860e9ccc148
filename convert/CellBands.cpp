#include "convert/CellBands.h"

#include "platform/Parallel.h"

#include <algorithm>
#include <cstring>

namespace {

// The bands decided together, for each thread: enough for every thread to
// read a stretch of the file at a time.
constexpr int BandsAheadPerThread = 16;
// The fewest bands worth a thread of their own.
constexpr int BandsPerThread = 4;

} // namespace

TCellBands::TCellBands(TFileStream& Source, int Threads)
    : Stream(Source)
    // One thread needs not ask the system how many there are.
    , ThreadLimit(std::max(1, Threads))
    , BandsAhead(BandsAheadPerThread * ThreadLimit)
{
    // The first reader checks the size limit and tells the grid; it then
    // waits in the pool for the first group of bands.
    auto First = std::make_unique<TBandReader>(Source);
    Size = First->Picture();
    CellColumns = First->CellColumns();
    Bands = First->BandCount();
    Ahead.resize(static_cast<size_t>(Columns()) * static_cast<size_t>(std::min(BandsAhead, Rows())));
    // No more readers are out at once than threads share a group of bands,
    // so giving one back never needs memory.
    Readers.reserve(static_cast<size_t>(ThreadLimit));
    Readers.push_back(std::move(First));
}

TCellBands::~TCellBands() = default;

const uint8_t* TCellBands::Next()
{
    if (NextBand >= Rows())
        return nullptr;
    if (NextBand >= AheadFirst + AheadCount)
        Decide(NextBand, std::min(BandsAhead, Rows() - NextBand));
    const size_t Offset = static_cast<size_t>(NextBand - AheadFirst) * static_cast<size_t>(Columns());
    ++NextBand;
    return Ahead.data() + Offset;
}

void TCellBands::Decide(int First, int Count)
{
    AheadFirst = First;
    AheadCount = 0;
    const size_t Width = static_cast<size_t>(Columns());
    // Ranges of at least Count / ThreadLimit bands keep to that many threads.
    const int PerThread = std::max(BandsPerThread, (Count + ThreadLimit - 1) / ThreadLimit);
    ParallelRanges(
        Count, PerThread,
        [&](int From, int To) {
            std::unique_ptr<TBandReader> Reader = Borrow();
            for (int Band = From; Band < To; ++Band)
                std::memcpy(Ahead.data() + static_cast<size_t>(Band) * Width, Reader->ReadBand(First + Band), Width);
            Return(std::move(Reader));
        },
        ThreadLimit);
    AheadCount = Count;
}

std::unique_ptr<TBandReader> TCellBands::Borrow()
{
    {
        std::lock_guard Lock(Guard);
        if (!Readers.empty()) {
            std::unique_ptr<TBandReader> Reader = std::move(Readers.back());
            Readers.pop_back();
            return Reader;
        }
    }
    return std::make_unique<TBandReader>(Stream);
}

void TCellBands::Return(std::unique_ptr<TBandReader> Reader)
{
    std::lock_guard Lock(Guard);
    Readers.push_back(std::move(Reader));
}
