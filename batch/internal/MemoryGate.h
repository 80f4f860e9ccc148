#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

// How many conversions of a batch run at once. At first as many as there
// are workers; each time a conversion runs out of memory while others run
// beside it, fewer: that file is tried again once fewer run, down to one at
// a time, and fails only when it ran out of memory converting alone.
class TMemoryGate {
public:
    // Before any conversion: as many at once as Conversions.
    void Open(int Conversions) { Allowed = Conversions; }
    // Until memory first runs short, a conversion passes the gate without
    // its lock: every worker passes it once a file.

    // Whether memory ran short: a conversion then runs on its own thread,
    // with no thread reading ahead for it, and nobody helps it.
    bool Short() const { return Lowered.load(std::memory_order_relaxed); }

    // Waits until one more conversion may run and counts it in. Returns
    // whether it runs alone: no other may run while it does.
    bool Enter();

    // Counts a conversion out, which ran Alone or not and ran out of memory
    // or not. Returns whether to try it again, fewer running then.
    bool Leave(bool OutOfMemory, bool Alone);

private:
    std::mutex Guard;
    std::condition_variable Changed;
    std::atomic<int> Allowed = 1;
    std::atomic<int> Running = 0;
    std::atomic<bool> Lowered = false;
};
