#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// What the system can still give without swapping out others, in bytes;
// SIZE_MAX when it does not say.
size_t AvailableMemory();

// A block of memory for pixels. Large blocks come straight from mmap, asking
// for huge pages: a big picture is touched once from end to end, and 4 KiB
// page faults would cost more than the work on it. A large block is refused
// beyond AvailableMemory(): overcommitted memory would otherwise be granted
// and then fail, out of reach of any error message, as it is first written.
class TMemoryBlock {
public:
    // Throws std::bad_alloc.
    explicit TMemoryBlock(size_t Size);
    ~TMemoryBlock();
    TMemoryBlock(const TMemoryBlock&) = delete;
    TMemoryBlock& operator=(const TMemoryBlock&) = delete;

    uint8_t* Data() const { return Bytes; }
    size_t Size() const { return Length; }

private:
    uint8_t* Bytes = nullptr;
    size_t Length = 0;
    bool Mapped = false;
};

struct TFreeDeleter {
    void operator()(void* Block) const { std::free(Block); }
};

using TAlignedBytes = std::unique_ptr<uint8_t[], TFreeDeleter>;

// At least Size bytes starting on a page boundary, which the kernel copies
// file data into several times faster than into an arbitrary address;
// nullptr when there is no memory.
TAlignedBytes AllocatePageAligned(size_t Size);
