#include "Bitmap.h"

#include "platform/Parallel.h"
#include "platform/Errors.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <sys/mman.h>

namespace {

// What the system can still give without swapping out others, in bytes; the
// most a new bitmap may take. Overcommitted memory would otherwise be
// granted and then fail, out of reach of any error message, as the pixels
// are first written.
size_t AvailableMemory()
{
    size_t Available = SIZE_MAX;
    if (std::FILE* Info = std::fopen("/proc/meminfo", "re")) {
        char Line[128];
        unsigned long long Kilobytes = 0;
        while (std::fgets(Line, sizeof Line, Info)) {
            if (std::sscanf(Line, "MemAvailable: %llu kB", &Kilobytes) == 1) {
                Available = static_cast<size_t>(Kilobytes) * 1024;
                break;
            }
        }
        std::fclose(Info);
    }
    return Available;
}

// Rows each thread fills at the least when a bitmap is sized.
constexpr int RowsPerFillThread = 512;

} // namespace

// Pixel memory. Large blocks come straight from mmap, asking for huge pages:
// a big bitmap is touched once from end to end, and 4 KiB page faults would
// cost more than the conversion itself.
struct TBitmap::TStorage {
    explicit TStorage(size_t Size) : Bytes(Size)
    {
        if (Size >= MapThreshold) {
            if (Size > AvailableMemory())
                throw std::bad_alloc();
            void* Block = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (Block == MAP_FAILED)
                throw std::bad_alloc();
            ::madvise(Block, Size, MADV_HUGEPAGE);
            Data = static_cast<uint8_t*>(Block);
            Mapped = true;
        } else {
            Data = static_cast<uint8_t*>(::operator new(Size == 0 ? 1 : Size));
        }
    }
    ~TStorage()
    {
        if (Mapped)
            ::munmap(Data, Bytes);
        else
            ::operator delete(Data);
    }
    TStorage(const TStorage&) = delete;
    TStorage& operator=(const TStorage&) = delete;

    static constexpr size_t MapThreshold = size_t{1} << 20;
    uint8_t* Data = nullptr;
    size_t Bytes = 0;
    bool Mapped = false;
};

size_t TBitmap::StrideFor(int Width)
{
    return (static_cast<size_t>(Width) * 3 + 3) & ~size_t{3};
}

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
        try {
            Fresh = std::make_shared<TStorage>(Size);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory("Not enough memory for a picture of " + std::to_string(NewWidth) + " x " +
                               std::to_string(NewHeight) + " pixels");
        }
        const int KeepWidth = std::min(NewWidth, PixelWidth);
        const int KeepHeight = std::min(NewHeight, PixelHeight);
        const size_t KeepBytes = static_cast<size_t>(KeepWidth) * 3;
        // A big bitmap is first touched on several threads at once: page
        // faults, not the filling, are most of the cost.
        ParallelRanges(NewHeight, RowsPerFillThread, [&](int First, int Last) {
            for (int Row = First; Row < Last; ++Row) {
                uint8_t* Target = Fresh->Data + static_cast<size_t>(Row) * NewStride;
                size_t Kept = 0;
                if (Row < KeepHeight && KeepBytes > 0) {
                    std::memcpy(Target, Pixels->Data + static_cast<size_t>(Row) * Stride, KeepBytes);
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

void TBitmap::Detach()
{
    if (!Pixels || Pixels.use_count() == 1)
        return;
    std::shared_ptr<TStorage> Fresh;
    try {
        Fresh = std::make_shared<TStorage>(Pixels->Bytes);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Not enough memory for a copy of a picture of " + std::to_string(PixelWidth) + " x " +
                           std::to_string(PixelHeight) + " pixels");
    }
    std::memcpy(Fresh->Data, Pixels->Data, Pixels->Bytes);
    Pixels = std::move(Fresh);
}

uint8_t* TBitmap::ScanLine(int Row)
{
    assert(Row >= 0 && Row < PixelHeight);
    // A picture with no columns has rows without bytes, and no storage.
    if (!Pixels)
        return nullptr;
    Detach();
    return Pixels->Data + static_cast<size_t>(Row) * Stride;
}

const uint8_t* TBitmap::ScanLine(int Row) const
{
    assert(Row >= 0 && Row < PixelHeight);
    if (!Pixels)
        return nullptr;
    return Pixels->Data + static_cast<size_t>(Row) * Stride;
}

TColor TBitmap::GetPixel(int X, int Y) const
{
    if (X < 0 || Y < 0 || X >= PixelWidth || Y >= PixelHeight)
        return CLR_INVALID;
    const uint8_t* Pixel = ScanLine(Y) + static_cast<size_t>(X) * 3;
    return TColor{Pixel[2]} | TColor{Pixel[1]} << 8 | TColor{Pixel[0]} << 16;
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
