/*
 * Feeds a JPEG coder luma rows painted straight from a cell grid, without a whole bitmap. The
 * callbacks map pixel rows to bands, and each worker paints bands into its own buffer, where the
 * rows of a band share one pointer. Workers share only the grid, which they just read, so there is
 * no lock.
 */
#include "export/internal/CellRows.h"

#include "export/internal/StreamParts.h"
#include "jpeg/LumaEncoder.h"

#include <algorithm>

// One caller's luma rows: the bands it made last, band B in slot
// B % BandsPerMcuRow, so that the bands of one MCU row never share a slot.
struct TCellRows::TWorker {
    std::unique_ptr<uint8_t[]> Rows;
    int Bands[BandsPerMcuRow];
};

TCellRows::TCellRows(const TCellGrid& Cells, int WorkerCount)
    : Grid(Cells)
    , RowBytes(LumaRowBytes(Cells.Width()))
{
    for (int Worker = 0; Worker < std::max(1, WorkerCount); ++Worker) {
        auto Own = std::make_unique<TWorker>();
        Own->Rows = std::make_unique<uint8_t[]>(RowBytes * BandsPerMcuRow);
        // No band is -1, so the first request for a slot paints it.
        std::fill(std::begin(Own->Bands), std::end(Own->Bands), -1);
        Workers.push_back(std::move(Own));
    }
}

TCellRows::~TCellRows() = default;

const uint8_t* TCellRows::BandRow(TWorker& Own, int Band) const
{
    const int Slot = Band % BandsPerMcuRow;
    uint8_t* Row = Own.Rows.get() + RowBytes * static_cast<size_t>(Slot);
    if (Own.Bands[Slot] == Band)
        return Row;
    Own.Bands[Slot] = Band;
    const uint8_t* Counts = Grid.RowCounts(Band);
    PaintRowOfCells([Counts](int Cell) { return CellTone(Counts[Cell]); }, Grid.Width(), RowBytes, Row);
    return Row;
}

// At a height of 100, row 103 is taken as row 99. The rows asked for may span at most
// BandsPerMcuRow bands, or a later band would overwrite a row already handed out.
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
