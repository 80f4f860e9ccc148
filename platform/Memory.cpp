#include "platform/Memory.h"

#include <cstdio>
#include <mutex>
#include <new>

#include <sys/mman.h>

namespace {

// Blocks from this size on are mapped.
constexpr size_t MapThreshold = size_t { 1 } << 20;
constexpr size_t PageBytes = 4096;
// A kept block serves a request of at least this share of its size.
constexpr size_t ReuseShareDivisor = 8;

struct TKeptBlock {
    std::mutex Lock;
    bool Keep = false;
    void* Bytes = nullptr;
    size_t Length = 0;

    // Unmaps the kept block; Lock held.
    void Drop()
    {
        if (Bytes)
            ::munmap(Bytes, Length);
        Bytes = nullptr;
        Length = 0;
    }
};

TKeptBlock& Kept()
{
    static TKeptBlock Block;
    return Block;
}

// The kept block when it suits a request of Size bytes (its length in
// Length), else nullptr; a kept block that does not suit is unmapped first,
// so that it does not add to the memory a new mapping needs.
void* TakeKeptBlock(size_t Size, size_t& Length)
{
    TKeptBlock& Block = Kept();
    const std::lock_guard Guard(Block.Lock);
    if (!Block.Bytes)
        return nullptr;
    if (Block.Length < Size || Block.Length - Size > Block.Length / ReuseShareDivisor) {
        Block.Drop();
        return nullptr;
    }
    void* Bytes = Block.Bytes;
    Length = Block.Length;
    Block.Bytes = nullptr;
    Block.Length = 0;
    return Bytes;
}

// Keeps a released block in place of an older one; false when blocks are not
// kept.
bool KeepBlock(void* Bytes, size_t Length)
{
    TKeptBlock& Block = Kept();
    const std::lock_guard Guard(Block.Lock);
    if (!Block.Keep)
        return false;
    Block.Drop();
    ::madvise(Bytes, Length, MADV_FREE);
    Block.Bytes = Bytes;
    Block.Length = Length;
    return true;
}

} // namespace

void KeepReleasedBlock(bool Keep)
{
    TKeptBlock& Block = Kept();
    const std::lock_guard Guard(Block.Lock);
    Block.Keep = Keep;
    if (!Keep)
        Block.Drop();
}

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

TMemoryBlock::TMemoryBlock(size_t Size)
    : Length(Size)
{
    if (Size >= MapThreshold) {
        if (void* Reused = TakeKeptBlock(Size, MappedLength)) {
            Bytes = static_cast<uint8_t*>(Reused);
            return;
        }
        if (Size > AvailableMemory())
            throw std::bad_alloc();
        void* Block = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (Block == MAP_FAILED)
            throw std::bad_alloc();
        ::madvise(Block, Size, MADV_HUGEPAGE);
        Bytes = static_cast<uint8_t*>(Block);
        MappedLength = Size;
    } else {
        Bytes = static_cast<uint8_t*>(::operator new(Size == 0 ? 1 : Size));
    }
}

TMemoryBlock::~TMemoryBlock()
{
    if (MappedLength > 0) {
        if (!KeepBlock(Bytes, MappedLength))
            ::munmap(Bytes, MappedLength);
    } else
        ::operator delete(Bytes);
}

TAlignedBytes AllocatePageAligned(size_t Size)
{
    const size_t Rounded = (Size + PageBytes - 1) / PageBytes * PageBytes;
    return TAlignedBytes(static_cast<uint8_t*>(std::aligned_alloc(PageBytes, Rounded == 0 ? PageBytes : Rounded)));
}
