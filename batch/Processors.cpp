#include "Processors.h"

#include "Batch.h"

#include <algorithm>
#include <thread>

TWorkerPlacement::TWorkerPlacement()
{
    CPU_ZERO(&Allowed);
    Spread = ::sched_getaffinity(0, sizeof Allowed, &Allowed) == 0 && CPU_COUNT(&Allowed) > 1;
}

void TWorkerPlacement::Pin() noexcept
{
    if (!Spread)
        return;
    cpu_set_t Own;
    CPU_ZERO(&Own);
    const int Wanted = Placed++ % CPU_COUNT(&Allowed);
    for (int Processor = 0, Seen = 0; Processor < CPU_SETSIZE; ++Processor)
        if (CPU_ISSET(Processor, &Allowed) && Seen++ == Wanted) {
            CPU_SET(Processor, &Own);
            break;
        }
    (void)::sched_setaffinity(0, sizeof Own, &Own);
}

void TWorkerPlacement::Free() noexcept
{
    if (Spread)
        (void)::sched_setaffinity(0, sizeof Allowed, &Allowed);
}

int ProcessorCount()
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (::sched_getaffinity(0, sizeof Set, &Set) == 0 && CPU_COUNT(&Set) > 0)
        return CPU_COUNT(&Set);
    const unsigned Count = std::thread::hardware_concurrency();
    return Count > 0 ? static_cast<int>(Count) : 1;
}

// A conversion reads on threads of its own only where processors of the
// Threads asked for are spare: with as many conversions at once as those, the
// extra threads would only compete.
int ReadingThreadsFor(int Threads, size_t Conversions)
{
    const int Processors = std::min(Threads, ProcessorCount());
    return std::max(Processors / static_cast<int>(std::max<size_t>(Conversions, 1)) - 1, 0);
}
