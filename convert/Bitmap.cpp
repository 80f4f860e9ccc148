#include "convert/Bitmap.h"

#include "platform/Errors.h"
#include "platform/Memory.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <string>

namespace {

// Rows each thread fills at the least when a bitmap is sized.
constexpr int RowsPerFillThread = 512;

} // namespace

// Pixel memory; a big picture's comes straight from the system.
struct TBitmap::TStorage : TMemoryBlock {
    using TMemoryBlock::TMemoryBlock;
};

size_t TBitmap::StrideFor(int Width) { return (static_cast<size_t>(Width) * 3 + 3) & ~size_t { 3 }; }

void TBitmap::SetSize(int NewWidth, int NewHeight)
{
    if (NewWidth < 0)
        NewWidth = 0;
    if (NewHeight < 0)
        NewHeight = 0;
    if (NewWidth == PixelWidth && NewHeight == PixelHeight)
        return;

    const size_t NewStride = StrideFor(NewWidth);
    const size_t Size = NewStride * static_cast<size_t>(NewHeight);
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
                if (Row < KeepHeight && KeepBytes > 0) {
                    std::memcpy(Target, Pixels->Data() + static_cast<size_t>(Row) * Stride, KeepBytes);
                    Kept = KeepBytes;
                }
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
    Pixels = Size > 0 ? Allocate(Size, NewWidth, NewHeight) : nullptr;
    PixelWidth = NewWidth;
    PixelHeight = NewHeight;
    Stride = NewStride;
}

void TBitmap::Detach()
{
    if (!Pixels || Pixels.use_count() == 1)
        return;
    std::shared_ptr<TStorage> Fresh;
    try {
        Fresh = std::make_shared<TStorage>(Pixels->Size());
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Not enough memory for a copy of a picture of " + std::to_string(PixelWidth) + " x "
            + std::to_string(PixelHeight) + " pixels");
    }
    std::memcpy(Fresh->Data(), Pixels->Data(), Pixels->Size());
    Pixels = std::move(Fresh);
}

uint8_t* TBitmap::ScanLine(int Row)
{
    assert(Row >= 0 && Row < PixelHeight);
    // A picture with no columns has rows without bytes, and no storage.
    if (!Pixels)
        return nullptr;
    Detach();
    return Pixels->Data() + static_cast<size_t>(Row) * Stride;
}

const uint8_t* TBitmap::ScanLine(int Row) const
{
    assert(Row >= 0 && Row < PixelHeight);
    if (!Pixels)
        return nullptr;
    return Pixels->Data() + static_cast<size_t>(Row) * Stride;
}

TColor TBitmap::GetPixel(int X, int Y) const
{
    if (X < 0 || Y < 0 || X >= PixelWidth || Y >= PixelHeight)
        return CLR_INVALID;
    const uint8_t* Pixel = ScanLine(Y) + static_cast<size_t>(X) * 3;
    return TColor { Pixel[2] } | TColor { Pixel[1] } << 8 | TColor { Pixel[0] } << 16;
}

void TBitmap::SetPixel(int X, int Y, TColor Color)
{
    if (X < 0 || Y < 0 || X >= PixelWidth || Y >= PixelHeight)
        return;
    uint8_t* Pixel = ScanLine(Y) + static_cast<size_t>(X) * 3;
    Pixel[0] = static_cast<uint8_t>(Color >> 16);
    Pixel[1] = static_cast<uint8_t>(Color >> 8);
    Pixel[2] = static_cast<uint8_t>(Color);
}
