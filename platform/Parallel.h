#pragma once

#include "platform/Errors.h"
#include "platform/Threads.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// The processors this process may run on: its CPU affinity, held to the CPU
// quota of its control groups (cgroup v2's cpu.max, v1's cfs quota, of its
// group and those above it, rounded up), at least one.
int ProcessorCount() noexcept;

// The processors a cgroup v2 cpu.max line lets run: "QUOTA PERIOD" in
// microseconds, QUOTA / PERIOD rounded up; 0 for "max PERIOD" (no quota) or
// a line that is not one.
int QuotaProcessors(const std::string& CpuMax);

// Whether Error is the system's lack of memory: a thread it cannot start
// (EAGAIN: no memory for its stack, or the limit of threads), ENOMEM.
inline bool IsLackOfMemory(const std::system_error& Error) noexcept
{
    return Error.code() == std::errc::resource_unavailable_try_again || Error.code() == std::errc::not_enough_memory;
}

// Returns Work(Threads); where that runs out of memory (std::bad_alloc,
// EOutOfMemory, libjpeg's EJPEGOutOfMemory, a thread that cannot start),
// runs Work again on half as many threads, down to one, and lets only the
// failure on one thread through: a conversion short of memory is tried with
// fewer threads before it fails.
template <class TWork> auto WithFewerThreadsWhenShort(int Threads, const TWork& Work)
{
    for (int Count = std::max(1, Threads);; Count /= 2) {
        try {
            return Work(Count);
        } catch (const std::bad_alloc&) {
            if (Count == 1)
                throw;
        } catch (const EOutOfMemory&) {
            if (Count == 1)
                throw;
        } catch (const EJPEGOutOfMemory&) {
            if (Count == 1)
                throw;
        } catch (const std::system_error& Error) {
            if (Count == 1 || !IsLackOfMemory(Error))
                throw;
        }
    }
}

// Runs Work(First, Last) over the items 0 to Count - 1, split into contiguous
// ranges of at least MinPerThread items, one range per thread (the calling
// thread takes the first) on at most MaxThreads threads (0: as many as a
// picture held in memory gets, HeldPictureThreads), and waits for all of them; the ranges of threads that cannot be
// started run on the calling thread. An exception thrown by a range is
// rethrown here; of several, that of the earliest range.
template <class TWork> void ParallelRanges(int Count, int MinPerThread, const TWork& Work, int MaxThreads = 0)
{
    const int Wanted = Count / std::max(1, MinPerThread);
    // Work for one thread needs not ask the system how many there are.
    const int Threads = Wanted <= 1 ? 1 : std::min(Wanted, MaxThreads > 0 ? MaxThreads : HeldPictureThreads());
    if (Threads == 1) {
        Work(0, Count);
        return;
    }
    std::vector<std::exception_ptr> Errors(static_cast<size_t>(Threads));
    auto RunRange = [&](int Index) {
        const int First = static_cast<int>(static_cast<long long>(Count) * Index / Threads);
        const int Last = static_cast<int>(static_cast<long long>(Count) * (Index + 1) / Threads);
        try {
            Work(First, Last);
        } catch (...) {
            Errors[static_cast<size_t>(Index)] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> Workers;
        Workers.reserve(static_cast<size_t>(Threads - 1));
        int Started = 1;
        try {
            for (; Started < Threads; ++Started)
                Workers.emplace_back(RunRange, Started);
        } catch (const std::system_error&) {
            // A thread the system cannot start (EAGAIN: no memory for its
            // stack, or the process's limit of threads) leaves its range,
            // and those after it, to the calling thread.
        }
        RunRange(0);
        for (int Index = Started; Index < Threads; ++Index)
            RunRange(Index);
    }
    for (const std::exception_ptr& Error : Errors)
        if (Error)
            std::rethrow_exception(Error);
}
