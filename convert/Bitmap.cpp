/*
 * Holds a picture either as plain rows in Pixels or as black counts in CellForm, and switches
 * between the two on demand. Const reads leave the form as it is and take what they need from the
 * cells, while MakePlain paints all rows before a write or a resize that keeps pixels. Copies
 * share either form through shared pointers, so a writer first calls MakePlain and then Detach.
 * New storage is filled before the members change over to it, so a failed allocation leaves the
 * picture intact.
 */
#include "convert/Bitmap.h"

#include "platform/Errors.h"
#include "platform/Memory.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace {

// Rows each thread fills at the least when a bitmap is sized.
constexpr int RowsPerFillThread = 512;

} // namespace

// Pixel memory; a big picture's comes straight from the system.
struct TBitmap::TStorage : TMemoryBlock {
    using TMemoryBlock::TMemoryBlock;
};

namespace {

// Rounds up without adding to Pixels first, which could overflow near the top of int: 21 pixels
// give 20 / 10 + 1 = 3 cells.
int CellsFor(int Pixels) { return Pixels > 0 ? (Pixels - 1) / CellSize + 1 : 0; }

// Row Row of the picture Cells holds, padding included: every row of a band
// of cells is the same.
void PaintRow(const TCellGrid& Cells, int Row, uint8_t* Target, size_t Stride)
{
    const uint8_t* Counts = Cells.RowCounts(Row / CellSize);
    const int Width = Cells.Width();
    for (int Left = 0; Left < Width; Left += CellSize)
        std::memset(Target + static_cast<size_t>(Left) * 3, CellTone(Counts[Left / CellSize]),
            static_cast<size_t>(std::min(CellSize, Width - Left)) * 3);
    const size_t RowBytes = static_cast<size_t>(Width) * 3;
    // Padding is white here as in SetSize, so a row has the same bytes whichever way it was made.
    std::memset(Target + RowBytes, 0xFF, Stride - RowBytes);
}

} // namespace

TCellGrid::TCellGrid(int Width, int Height)
    : PixelWidth(std::max(Width, 0))
    , PixelHeight(std::max(Height, 0))
    , CellColumns(CellsFor(PixelWidth))
    , CellRows(CellsFor(PixelHeight))
{
    try {
        Counts.resize(static_cast<size_t>(CellColumns) * static_cast<size_t>(CellRows));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Not enough memory for the cells of a picture of " + std::to_string(PixelWidth) + " x "
            + std::to_string(PixelHeight) + " pixels");
    }
}

// The cells of a bitmap held by them, and the rows read from it so far, one
// for each band of cells, made on first asking. Shared by copies: nothing in
// it changes but the rows made, each set once.
class TBitmap::TCellForm {
public:
    TCellForm(TCellGrid Source, size_t RowStride)
        : Grid(std::move(Source))
        , Stride(RowStride)
        , Made(new std::atomic<uint8_t*>[static_cast<size_t>(Grid.Rows())])
    {
        // The slots must be null before the first read, as null means a row not yet made. No other
        // thread can see the object yet, so relaxed order is enough.
        for (int Band = 0; Band < Grid.Rows(); ++Band)
            Made[static_cast<size_t>(Band)].store(nullptr, std::memory_order_relaxed);
    }
    ~TCellForm()
    {
        // The last owner runs this, so no reader is left; bands never asked for hold null, which
        // delete[] ignores.
        for (int Band = 0; Band < Grid.Rows(); ++Band)
            delete[] Made[static_cast<size_t>(Band)].load(std::memory_order_relaxed);
    }
    TCellForm(const TCellForm&) = delete;
    TCellForm& operator=(const TCellForm&) = delete;

    const TCellGrid& Cells() const { return Grid; }

    // Safe on several threads at once: of two threads making the same row,
    // one keeps its row and the other drops its own.
    const uint8_t* Row(int Row) const
    {
        std::atomic<uint8_t*>& Slot = Made[static_cast<size_t>(Row / CellSize)];
        // The acquire pairs with the release in the exchange below: a thread that sees the pointer
        // also sees the painted bytes.
        if (uint8_t* Done = Slot.load(std::memory_order_acquire))
            return Done;
        uint8_t* Fresh = new (std::nothrow) uint8_t[Stride];
        if (!Fresh)
            throw EOutOfMemory("Not enough memory for a row of a picture of " + std::to_string(Grid.Width()) + " x "
                + std::to_string(Grid.Height()) + " pixels");
        // The row is complete before it is published, since other threads may read it at once. Any
        // row of the band gives the same bytes, so rows 20 to 29 share slot 2.
        PaintRow(Grid, Row, Fresh, Stride);
        uint8_t* Expected = nullptr;
        // Succeeds only while the slot is still null. On failure Expected receives the row the
        // other thread stored, which is returned in place of this one.
        if (Slot.compare_exchange_strong(Expected, Fresh, std::memory_order_acq_rel))
            return Fresh;
        delete[] Fresh;
        return Expected;
    }

private:
    // Grid must stay declared before Made: members are initialized in this order, and the length
    // of Made comes from Grid.Rows().
    const TCellGrid Grid;
    const size_t Stride;
    const std::unique_ptr<std::atomic<uint8_t*>[]> Made;
};

// Rounds the row's bytes up to a multiple of 4: a width of 5 gives 15 bytes, and (15 + 3) & ~3 =
// 16.
size_t TBitmap::StrideFor(int Width) { return (static_cast<size_t>(Width) * 3 + 3) & ~size_t { 3 }; }

void TBitmap::SetSize(int NewWidth, int NewHeight)
{
    if (NewWidth < 0)
        NewWidth = 0;
    if (NewHeight < 0)
        NewHeight = 0;
    // An unchanged size returns before MakePlain, so a bitmap held by cells stays compact.
    if (NewWidth == PixelWidth && NewHeight == PixelHeight)
        return;
    // The copy below reads the old rows from Pixels, which is null while the cells hold the
    // picture.
    MakePlain();

    const size_t NewStride = StrideFor(NewWidth);
    const size_t Size = NewStride * static_cast<size_t>(NewHeight);
    // Stays null when either side is zero; such a bitmap has a size but no storage.
    std::shared_ptr<TStorage> Fresh;
    if (Size > 0) {
        Fresh = Allocate(Size, NewWidth, NewHeight);
        const int KeepWidth = std::min(NewWidth, PixelWidth);
        const int KeepHeight = std::min(NewHeight, PixelHeight);
        const size_t KeepBytes = static_cast<size_t>(KeepWidth) * 3;
        // A big bitmap is first touched on several threads at once: page
        // faults, not the filling, are most of the cost.
        ParallelRanges(NewHeight, RowsPerFillThread, [&](int First, int Last) {
            for (int Row = First; Row < Last; ++Row) {
                uint8_t* Target = Fresh->Data() + static_cast<size_t>(Row) * NewStride;
                size_t Kept = 0;
                // Rows from KeepHeight on have nothing to keep and become white from their first
                // byte.
                if (Row < KeepHeight && KeepBytes > 0) {
                    std::memcpy(Target, Pixels->Data() + static_cast<size_t>(Row) * Stride, KeepBytes);
                    Kept = KeepBytes;
                }
                // Starts after the kept pixels, not after the old stride, so old padding never
                // turns into visible pixels when the bitmap widens.
                std::memset(Target + Kept, 0xFF, NewStride - Kept);
            }
        });
    }
    Pixels = std::move(Fresh);
    PixelWidth = NewWidth;
    PixelHeight = NewHeight;
    Stride = NewStride;
}

std::shared_ptr<TBitmap::TStorage> TBitmap::Allocate(size_t Size, int Width, int Height)
{
    try {
        return std::make_shared<TStorage>(Size);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(
            "Not enough memory for a picture of " + std::to_string(Width) + " x " + std::to_string(Height) + " pixels");
    }
}

void TBitmap::SetSizeUnpainted(int NewWidth, int NewHeight)
{
    NewWidth = std::max(NewWidth, 0);
    NewHeight = std::max(NewHeight, 0);
    const size_t NewStride = StrideFor(NewWidth);
    const size_t Size = NewStride * static_cast<size_t>(NewHeight);
    // Old pixels are dropped, not copied, and even an unchanged size gets new storage. Copies that
    // shared the old storage keep it.
    Pixels = Size > 0 ? Allocate(Size, NewWidth, NewHeight) : nullptr;
    CellForm.reset();
    PixelWidth = NewWidth;
    PixelHeight = NewHeight;
    Stride = NewStride;
}

void TBitmap::Detach()
{
    // A count of 1 means that no other bitmap shares the storage, so it can be written in place.
    if (!Pixels || Pixels.use_count() == 1)
        return;
    std::shared_ptr<TStorage> Fresh;
    try {
        Fresh = std::make_shared<TStorage>(Pixels->Size());
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Not enough memory for a copy of a picture of " + std::to_string(PixelWidth) + " x "
            + std::to_string(PixelHeight) + " pixels");
    }
    // Copies whole rows with their padding, so Stride stays valid for the new storage.
    std::memcpy(Fresh->Data(), Pixels->Data(), Pixels->Size());
    Pixels = std::move(Fresh);
}

void TBitmap::AssignCells(TCellGrid Cells)
{
    // The size is read first because Cells is moved from below.
    const int NewWidth = Cells.Width();
    const int NewHeight = Cells.Height();
    const size_t NewStride = StrideFor(NewWidth);
    // An empty picture gets neither cells nor pixels, so CellForm is only set when there is at
    // least one row to make.
    CellForm = NewWidth > 0 && NewHeight > 0 ? std::make_shared<const TCellForm>(std::move(Cells), NewStride) : nullptr;
    Pixels.reset();
    PixelFormat = TPixelFormat::pf24bit;
    PixelWidth = NewWidth;
    PixelHeight = NewHeight;
    Stride = NewStride;
}

const TCellGrid* TBitmap::Cells() const { return CellForm ? &CellForm->Cells() : nullptr; }

void TBitmap::MakePlain()
{
    if (!CellForm)
        return;
    // Stride was already set for plain rows by AssignCells, so row offsets are the same in both
    // forms.
    const std::shared_ptr<TStorage> Plain
        = Allocate(Stride * static_cast<size_t>(PixelHeight), PixelWidth, PixelHeight);
    const TCellGrid& Grid = CellForm->Cells();
    ParallelRanges(PixelHeight, RowsPerFillThread, [&](int First, int Last) {
        for (int Row = First; Row < Last; ++Row)
            PaintRow(Grid, Row, Plain->Data() + static_cast<size_t>(Row) * Stride, Stride);
    });
    // Grid refers into CellForm, so the cells are let go only after every row is painted.
    Pixels = Plain;
    CellForm.reset();
}

uint8_t* TBitmap::ScanLine(int Row)
{
    assert(Row >= 0 && Row < PixelHeight);
    // Must come before Detach, which looks only at Pixels. Ask for the row again after copying the
    // bitmap: a pointer from before the copy would write into storage both now share.
    MakePlain();
    // A picture with no columns has rows without bytes, and no storage.
    if (!Pixels)
        return nullptr;
    Detach();
    return Pixels->Data() + static_cast<size_t>(Row) * Stride;
}

const uint8_t* TBitmap::ScanLine(int Row) const
{
    assert(Row >= 0 && Row < PixelHeight);
    if (CellForm)
        return CellForm->Row(Row);
    if (!Pixels)
        return nullptr;
    return Pixels->Data() + static_cast<size_t>(Row) * Stride;
}

TColor TBitmap::GetPixel(int X, int Y) const
{
    if (X < 0 || Y < 0 || X >= PixelWidth || Y >= PixelHeight)
        return CLR_INVALID;
    // Answers straight from the cell's count, so reading single pixels never makes a row.
    if (CellForm)
        return CellForm->Cells().Tone(X / CellSize, Y / CellSize) == 0 ? clBlack : clWhite;
    const uint8_t* Pixel = ScanLine(Y) + static_cast<size_t>(X) * 3;
    // Bytes are stored blue, green, red, while a colour has red lowest: 0x10, 0x20, 0x30 give
    // 0x102030.
    return TColor { Pixel[2] } | TColor { Pixel[1] } << 8 | TColor { Pixel[0] } << 16;
}

void TBitmap::SetPixel(int X, int Y, TColor Color)
{
    if (X < 0 || Y < 0 || X >= PixelWidth || Y >= PixelHeight)
        return;
    // The non-const ScanLine makes the rows plain and unshared, so copies keep their old pixel.
    // The top byte of Color is dropped.
    uint8_t* Pixel = ScanLine(Y) + static_cast<size_t>(X) * 3;
    Pixel[0] = static_cast<uint8_t>(Color >> 16);
    Pixel[1] = static_cast<uint8_t>(Color >> 8);
    Pixel[2] = static_cast<uint8_t>(Color);
}
