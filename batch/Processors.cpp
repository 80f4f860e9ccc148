/*
 * Ties each calling thread to the next allowed processor in turn, until Free restores the whole
 * set.
 */
#include "batch/internal/Processors.h"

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
    // With processors 2, 5 and 7 allowed, a Placed of 4 gives 4 % 3 = 1, the second one: processor
    // 5.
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
