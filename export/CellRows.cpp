#include "export/internal/CellRows.h"

#include "export/internal/StreamParts.h"
#include "jpeg/LumaEncoder.h"

#include <algorithm>

namespace {

constexpr int McuSide = 16;
// Rows of cells that 16 consecutive pixel rows can touch.
constexpr int BandsPerMcuRow = (McuSide + CellSize - 2) / CellSize + 1;

} // namespace

// One caller's luma rows: the bands it made last, slot by slot.
struct TCellRows::TWorker {
    std::unique_ptr<uint8_t[]> Rows;
    int Bands[BandsPerMcuRow];
    int Oldest = 0;
};

TCellRows::TCellRows(const TCellGrid& Cells, int WorkerCount)
    : Grid(Cells)
    , RowBytes(LumaRowBytes(Cells.Width()))
{
    for (int Worker = 0; Worker < std::max(1, WorkerCount); ++Worker) {
        auto Own = std::make_unique<TWorker>();
        Own->Rows = std::make_unique<uint8_t[]>(RowBytes * BandsPerMcuRow);
        std::fill(std::begin(Own->Bands), std::end(Own->Bands), -1);
        Workers.push_back(std::move(Own));
    }
}

TCellRows::~TCellRows() = default;

const uint8_t* TCellRows::BandRow(TWorker& Own, int Band) const
{
    for (int Slot = 0; Slot < BandsPerMcuRow; ++Slot)
        if (Own.Bands[Slot] == Band)
            return Own.Rows.get() + RowBytes * static_cast<size_t>(Slot);
    // Bands are asked for in increasing order, so the oldest goes.
    const int Slot = Own.Oldest;
    Own.Oldest = (Own.Oldest + 1) % BandsPerMcuRow;
    Own.Bands[Slot] = Band;
    uint8_t* Row = Own.Rows.get() + RowBytes * static_cast<size_t>(Slot);
    const uint8_t* Counts = Grid.RowCounts(Band);
    PaintRowOfCells([Counts](int Cell) { return CellTone(Counts[Cell]); }, Grid.Width(), RowBytes, Row);
    return Row;
}

void TCellRows::Rows(int Worker, int First, int Count, const uint8_t** Rows) const
{
    TWorker& Own = *Workers[static_cast<size_t>(Worker)];
    for (int Row = 0; Row < Count; ++Row)
        Rows[Row] = BandRow(Own, std::min(First + Row, Grid.Height() - 1) / CellSize);
}

bool TCellRows::SupplyMcuRow(void* Context, int Worker, int McuRow, const uint8_t** Rows) noexcept
{
    static_cast<const TCellRows*>(Context)->Rows(Worker, McuSide * McuRow, McuSide, Rows);
    return true;
}

bool TCellRows::SupplyRows(void* Context, int First, int Count, const uint8_t** Rows) noexcept
{
    static_cast<const TCellRows*>(Context)->Rows(0, First, Count, Rows);
    return true;
}
