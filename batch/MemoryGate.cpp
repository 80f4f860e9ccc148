#include "batch/internal/MemoryGate.h"

#include <algorithm>

bool TMemoryGate::Enter()
{
    std::unique_lock Lock(Guard);
    Changed.wait(Lock, [&] { return Running < Allowed; });
    ++Running;
    return Allowed == 1;
}

bool TMemoryGate::Leave(bool OutOfMemory, bool Alone)
{
    bool Again = false;
    {
        std::lock_guard Lock(Guard);
        --Running;
        if (OutOfMemory && !Alone) {
            // Those still running fit: no more than they run from now on,
            // and at least one less than before.
            Allowed = std::max(1, std::min(Allowed - 1, Running));
            Lowered.store(true, std::memory_order_relaxed);
            Again = true;
        }
    }
    Changed.notify_all();
    return Again;
}
