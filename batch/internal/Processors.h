#pragma once

#include <atomic>
#include <cstddef>
#include <sched.h>

// Each worker waits for the start on a processor of its own and is free to
// move once it runs. Woken all at once wherever they happened to be, several
// would share a processor while others idle, until the kernel spreads them
// out: longer than a batch of small files takes.
class TWorkerPlacement {
public:
    TWorkerPlacement();

    // Pins the calling worker to the next processor in turn.
    void Pin() noexcept;
    // Lets the calling worker run on any processor allowed.
    void Free() noexcept;

private:
    cpu_set_t Allowed;
    bool Spread = false;
    std::atomic<int> Placed = 0;
};
