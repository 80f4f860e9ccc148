/*
 * Counts usable processors from the affinity mask, or else from the hardware count, which may be
 * 0.
 */
#include "platform/Parallel.h"

#include <sched.h>
#include <thread>

int ProcessorCount() noexcept
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (::sched_getaffinity(0, sizeof Set, &Set) == 0 && CPU_COUNT(&Set) > 0)
        return CPU_COUNT(&Set);
    const unsigned Count = std::thread::hardware_concurrency();
    return Count > 0 ? static_cast<int>(Count) : 1;
}
