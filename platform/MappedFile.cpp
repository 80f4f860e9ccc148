#include "platform/MappedFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The most files mapped at once; a file beyond them is read without mapping.
constexpr int MaxMappings = 256;
// Under a limit of address space, a file is mapped only where it takes at
// most this share of the limit, so that threads and buffers still fit.
constexpr int64_t AddressShare = 16;
// The stretch of the mapping whose pages go at once when all given up.
constexpr int64_t StretchBytes = int64_t { 16 } << 20;

// One mapping as the handler sees it: [Start, End), End 0 while unused. A
// slot is taken by setting Start from 0 to its address, then End; it is
// given up in the other order, so the handler never matches a half-made one.
struct TMappingRecord {
    std::atomic<uintptr_t> Start { 0 };
    std::atomic<uintptr_t> End { 0 };
    std::atomic<bool> Faulted { false };
};

TMappingRecord Records[MaxMappings];
struct sigaction Previous = {};
uintptr_t PageSize = 4096;
std::once_flag Installed;
std::atomic<bool> Mapping { true };

static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
    "the fault handler reads the records without a lock");

// Puts a page of zeros over the file's page at Address; whether it could.
bool ReplacePage(uintptr_t Address) noexcept
{
    void* Page = reinterpret_cast<void*>(Address & ~(PageSize - 1));
    return ::mmap(Page, PageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
}

void OnBusError(int Signal, siginfo_t* Info, void* Context)
{
    const int SavedErrno = errno;
    const auto Address = reinterpret_cast<uintptr_t>(Info->si_addr);
    for (TMappingRecord& Record : Records) {
        const uintptr_t Start = Record.Start.load(std::memory_order_acquire);
        if (Start == 0 || Address < Start || Address >= Record.End.load(std::memory_order_acquire))
            continue;
        if (ReplacePage(Address)) {
            Record.Faulted.store(true, std::memory_order_release);
            errno = SavedErrno;
            return;
        }
        break;
    }
    // Not a page of a mapped file: what would have happened without us.
    if ((Previous.sa_flags & SA_SIGINFO) != 0 && Previous.sa_sigaction) {
        Previous.sa_sigaction(Signal, Info, Context);
    } else if (Previous.sa_handler != SIG_DFL && Previous.sa_handler != SIG_IGN) {
        Previous.sa_handler(Signal);
    } else {
        // Returning repeats the fault, which the default action then ends.
        struct sigaction Default = {};
        Default.sa_handler = SIG_DFL;
        ::sigaction(SIGBUS, &Default, nullptr);
    }
    errno = SavedErrno;
}

void InstallHandler()
{
    PageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction Ours = {};
    Ours.sa_sigaction = OnBusError;
    Ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&Ours.sa_mask);
    ::sigaction(SIGBUS, &Ours, &Previous);
}

// Whether a mapping of Size bytes fits the process's address space limit.
bool FitsAddressLimit(int64_t Size)
{
    rlimit Limit = {};
    return ::getrlimit(RLIMIT_AS, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY
        || static_cast<uint64_t>(Size) <= Limit.rlim_cur / AddressShare;
}

// Takes a free record for [Start, Start + Size); its index, or -1.
int Register(uintptr_t Start, int64_t Size)
{
    for (int Index = 0; Index < MaxMappings; ++Index) {
        TMappingRecord& Record = Records[Index];
        uintptr_t Free = 0;
        if (Record.Start.compare_exchange_strong(Free, Start, std::memory_order_acq_rel)) {
            Record.Faulted.store(false, std::memory_order_relaxed);
            Record.End.store(Start + static_cast<uintptr_t>(Size), std::memory_order_release);
            return Index;
        }
    }
    return -1;
}

} // namespace

void SetFileMapping(bool Enabled) noexcept { Mapping.store(Enabled, std::memory_order_relaxed); }

bool TMappedFile::Map(int Handle, int64_t Size)
{
    Unmap();
    if (!Mapping.load(std::memory_order_relaxed) || Size <= 0 || static_cast<uint64_t>(Size) > SIZE_MAX
        || !FitsAddressLimit(Size))
        return false;
    std::call_once(Installed, InstallHandler);
    void* Address = ::mmap(nullptr, static_cast<size_t>(Size), PROT_READ, MAP_SHARED | MAP_NORESERVE, Handle, 0);
    if (Address == MAP_FAILED)
        return false;
    Slot = Register(reinterpret_cast<uintptr_t>(Address), Size);
    if (Slot < 0) {
        ::munmap(Address, static_cast<size_t>(Size));
        return false;
    }
    Bytes = static_cast<const uint8_t*>(Address);
    Length = Size;
    Given.reset(new (std::nothrow) std::atomic<int64_t>[static_cast<size_t>((Size - 1) / StretchBytes + 1)] {});
    return true;
}

void TMappedFile::Unmap() noexcept
{
    if (!Bytes)
        return;
    // The pages still mapped go first: munmap holds the process's map for
    // writing while it drops them, which stalls every other thread's faults
    // in files of their own; madvise holds it only for reading.
    ::madvise(const_cast<uint8_t*>(Bytes), static_cast<size_t>(Length), MADV_DONTNEED);
    TMappingRecord& Record = Records[Slot];
    Record.End.store(0, std::memory_order_release);
    Record.Start.store(0, std::memory_order_release);
    ::munmap(const_cast<uint8_t*>(Bytes), static_cast<size_t>(Length));
    Bytes = nullptr;
    Length = 0;
    Slot = -1;
    Given.reset();
}

void TMappedFile::Release(int64_t Offset, size_t Count) const noexcept
{
    if (!Bytes || !Given || Offset < 0 || Offset >= Length)
        return;
    const int64_t End = std::min(Length, Offset + static_cast<int64_t>(std::min<size_t>(Count, INT64_MAX)));
    for (int64_t At = Offset; At < End;) {
        const int64_t Stretch = At / StretchBytes;
        const int64_t First = Stretch * StretchBytes;
        const int64_t Last = std::min(Length, First + StretchBytes);
        const int64_t Piece = std::min(End, Last) - At;
        const int64_t Before = Given[Stretch].fetch_add(Piece, std::memory_order_acq_rel);
        // Only the release that completes the stretch lets it go; a range
        // given up twice lets it go early, which costs a fault again later.
        if (Before < Last - First && Before + Piece >= Last - First) {
            const uintptr_t From
                = (reinterpret_cast<uintptr_t>(Bytes) + static_cast<uintptr_t>(First) + PageSize - 1) & ~(PageSize - 1);
            const uintptr_t To = (reinterpret_cast<uintptr_t>(Bytes) + static_cast<uintptr_t>(Last)) & ~(PageSize - 1);
            if (To > From)
                ::madvise(reinterpret_cast<void*>(From), To - From, MADV_DONTNEED);
        }
        At += Piece;
    }
}

bool TMappedFile::Changed() const noexcept
{
    return Slot >= 0 && Records[Slot].Faulted.load(std::memory_order_acquire);
}
