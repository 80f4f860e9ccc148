#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// How many workers of a batch convert at once: all of them while the files
// are large, a few while the files converted lately are tiny. A tiny file
// costs little but the kernel's work in its folder (a new inode, a link),
// which threads creating files in one folder wait for one another to do:
// more than a few of them only slow the others down, and the committing
// threads with them. A worker over the share waits before it takes a task,
// holding none, until larger files call for it or no task is left.
class TWorkerShare {
public:
    // Before any worker starts: all Workers may convert.
    void Open(int Workers);
    // Before a worker takes a task: waits while the share is taken.
    void Enter();
    // After a worker's task, which read Bytes of input.
    void Leave(int64_t Bytes);
    // No task is left, or the batch stops: no worker waits any more.
    void Close();

    // The workers that convert at once while the files are Bytes on
    // average, of Workers.
    static int ShareFor(int64_t Bytes, int Workers) noexcept;

private:
    void Follow(int64_t Bytes) noexcept;

    std::mutex Guard;
    std::condition_variable Wanted;
    int Workers = 1;
    std::atomic<int> Allowed = 1;
    std::atomic<int> Busy = 0;
    std::atomic<int> Waiting = 0;
    // The input bytes of a file lately, on average; below zero before the first.
    std::atomic<int64_t> Recent = -1;
    std::atomic<bool> Closed = false;
};
