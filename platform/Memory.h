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
//
// Where KeepReleasedBlock is on, the last large block released is kept, its
// pages given back lazily (the system takes them when it needs memory), and a
// new block of about its size takes its place: a picture opened after another
// then writes into pages it already has instead of pages the system must
// first clear. The contents of a new block are undefined either way.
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
    size_t MappedLength = 0;
};

// Turns keeping the last released large block on or off for the whole
// process; off at start. Turning it off unmaps a kept block.
void KeepReleasedBlock(bool Keep);

struct TFreeDeleter {
    void operator()(void* Block) const { std::free(Block); }
};

using TAlignedBytes = std::unique_ptr<uint8_t[], TFreeDeleter>;

// At least Size bytes starting on a page boundary, which the kernel copies
// file data into several times faster than into an arbitrary address;
// nullptr when there is no memory.
TAlignedBytes AllocatePageAligned(size_t Size);
