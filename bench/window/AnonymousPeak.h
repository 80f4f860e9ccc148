#pragma once

// The window's memory as the benchmark counts it: anonymous memory (RssAnon
// of /proc/PID/status), sampled. The resident peak the kernel keeps (VmHWM,
// ru_maxrss) would count the pages of a mapped input, which belong to the
// page cache and are given back when the mapping goes.

#include <atomic>
#include <string>
#include <thread>

// How often a sampler looks, in microseconds.
inline constexpr int AnonymousSampleMicroseconds = 200;

// RssAnon in KiB of the process whose status file is StatusFile
// (/proc/PID/status, /proc/self/status); 0 for one that has ended but
// not been waited for, -1 once it is gone.
long AnonymousKiB(const std::string& StatusFile);

// Samples a process's anonymous memory on a thread of its own from
// construction to destruction and keeps the most it saw.
class TAnonymousPeak {
public:
    explicit TAnonymousPeak(std::string StatusFile);
    ~TAnonymousPeak();
    TAnonymousPeak(const TAnonymousPeak&) = delete;
    TAnonymousPeak& operator=(const TAnonymousPeak&) = delete;

    long PeakKiB() const { return Peak.load(); }

private:
    std::atomic<bool> Stopping { false };
    std::atomic<long> Peak { 0 };
    std::thread Sampler;
};
