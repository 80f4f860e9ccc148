/*
 * Supplies memory for pixels and file data, choosing between the heap, mmap and page-aligned
 * allocation by size and purpose.
 */
#include "platform/Memory.h"

#include <cstdio>
#include <new>

#include <sys/mman.h>

namespace {

// Blocks from this size on are mapped.
constexpr size_t MapThreshold = size_t { 1 } << 20;
constexpr size_t PageBytes = 4096;

} // namespace

size_t AvailableMemory()
{
    // Stays at SIZE_MAX when /proc/meminfo cannot be opened or lacks the line, so the check in
    // TMemoryBlock then refuses nothing.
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
        if (Size > AvailableMemory())
            throw std::bad_alloc();
        void* Block = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (Block == MAP_FAILED)
            throw std::bad_alloc();
        ::madvise(Block, Size, MADV_HUGEPAGE);
        Bytes = static_cast<uint8_t*>(Block);
        Mapped = true;
    } else {
        // An empty block still gets one byte, so Data is never null.
        Bytes = static_cast<uint8_t*>(::operator new(Size == 0 ? 1 : Size));
    }
}

TMemoryBlock::~TMemoryBlock()
{
    // Mapped records which allocator gave the block; each kind must go back the way it came.
    if (Mapped)
        ::munmap(Bytes, Length);
    else
        ::operator delete(Bytes);
}

TAlignedBytes AllocatePageAligned(size_t Size)
{
    // Rounds up to whole pages, as aligned_alloc wants a multiple of the alignment: 5000 becomes
    // 8192.
    const size_t Rounded = (Size + PageBytes - 1) / PageBytes * PageBytes;
    return TAlignedBytes(static_cast<uint8_t*>(std::aligned_alloc(PageBytes, Rounded == 0 ? PageBytes : Rounded)));
}
