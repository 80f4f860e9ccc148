#include "batch/internal/MemoryGate.h"

#include <algorithm>

bool TMemoryGate::Enter()
{
    // Lowered is set with Guard held before anyone waits here; a conversion
    // counted in without it is seen by the lowering, which counts Running.
    if (!Lowered.load()) {
        ++Running;
        if (!Lowered.load())
            return Allowed.load() == 1;
        --Running;
        std::lock_guard Lock(Guard);
        Changed.notify_all();
    }
    std::unique_lock Lock(Guard);
    Changed.wait(Lock, [&] { return Running.load() < Allowed.load(); });
    ++Running;
    return Allowed.load() == 1;
}

bool TMemoryGate::Leave(bool OutOfMemory, bool Alone)
{
    if (!OutOfMemory || Alone) {
        --Running;
        // Once memory ran short, conversions may wait for this one to leave.
        if (Lowered.load()) {
            std::lock_guard Lock(Guard);
            Changed.notify_all();
        }
        return false;
    }
    {
        std::lock_guard Lock(Guard);
        --Running;
        // Those still running fit: no more than they run from now on,
        // and at least one less than before.
        Allowed = std::max(1, std::min(Allowed.load() - 1, Running.load()));
        Lowered.store(true);
    }
    Changed.notify_all();
    return true;
}
