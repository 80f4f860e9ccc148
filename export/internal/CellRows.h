#pragma once

// The luma rows of a picture held by its cells, for the coders. Internal to
// the export.

#include "convert/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Hands out the rows of the picture Cells holds as luma rows of
// LumaRowBytes(Width) bytes, the last pixel repeated past the width. Every
// row of a band of cells is the same, so each caller keeps the few bands it
// was last asked for and hands out one pointer for each band's rows.
class TCellRows {
public:
    // Workers: the callers that ask at the same time, each with its own
    // number. Throws std::bad_alloc.
    TCellRows(const TCellGrid& Cells, int Workers);
    ~TCellRows();
    TCellRows(const TCellRows&) = delete;
    TCellRows& operator=(const TCellRows&) = delete;

    // A TMcuRowSupplier: the 16 rows of an MCU row, rows past the bottom
    // repeating the last.
    static bool SupplyMcuRow(void* Context, int Worker, int McuRow, const uint8_t** Rows) noexcept;
    // A TRowSupplier, for one caller at a time: at most 16 rows.
    static bool SupplyRows(void* Context, int First, int Count, const uint8_t** Rows) noexcept;

private:
    struct TWorker;
    const uint8_t* BandRow(TWorker& Own, int Band) const;
    void Rows(int Worker, int First, int Count, const uint8_t** Rows) const;

    const TCellGrid& Grid;
    const size_t RowBytes;
    std::vector<std::unique_ptr<TWorker>> Workers;
};
