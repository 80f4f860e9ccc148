#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// A regular file's bytes mapped into memory for reading, so that a reader
// uses the page cache's pages where they are instead of copying them out.
//
// A file truncated while it is mapped makes the kernel raise SIGBUS on the
// pages past its new end. A handler installed with the first mapping takes
// such a fault when it lies in a mapped range, puts a page of zeros where the
// file's page was, marks the mapping as changed and lets the reader go on;
// the reader then learns from Changed() that what it read is not the file.
// A SIGBUS anywhere else goes on to the handler there was before, or ends
// the process as it would have without this one.
// Whether TMappedFile maps files at all (by default it does). A program
// that must see every read of its inputs as a read() or pread() call, as a
// test that makes reads fail does, turns it off.
void SetFileMapping(bool Enabled) noexcept;

class TMappedFile {
public:
    TMappedFile() = default;
    ~TMappedFile() { Unmap(); }
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    // Maps the first Size bytes of the open regular file Handle; false, with
    // nothing mapped, where the system does not map it, where the process's
    // address space is limited and the file would take much of it, or where
    // too many files are mapped at once already, or while mapping is off.
    bool Map(int Handle, int64_t Size);
    void Unmap() noexcept;

    bool Mapped() const { return Bytes != nullptr; }
    const uint8_t* Data() const { return Bytes; }
    int64_t Size() const { return Length; }
    // Notes that a reader is done with [Offset, Offset + Count). Once every
    // byte of a stretch of the mapping (16 MiB) has been given up, its pages
    // go from this process's page tables (the page cache keeps them), so
    // that the tables do not grow with the file and unmapping at the end
    // does not take apart every page on one thread. A stretch at a time:
    // each release makes every processor running the process forget the
    // pages, which costs more than the release itself when done often.
    void Release(int64_t Offset, size_t Count) const noexcept;
    // Whether a page of the mapping went away while mapped: the file was
    // truncated under its reader.
    bool Changed() const noexcept;

private:
    const uint8_t* Bytes = nullptr;
    int64_t Length = 0;
    // The handler's record of this mapping; -1 while none.
    int Slot = -1;
    // The bytes given up so far in each stretch; nullptr without the memory
    // to count them, and then nothing goes before the end.
    std::unique_ptr<std::atomic<int64_t>[]> Given;
};
