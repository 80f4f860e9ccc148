#pragma once

// Running the measured programs as whole processes, from a small process of
// their own, and the folder a run works in.

#include <cstdint>
#include <string>
#include <vector>

enum class TChildOutput { Shown, Discarded };

// How a child runs: where its output goes, its address space capped (0: not)
// so that a job too large for this machine fails with its own error, and
// held to the first Processors processors it may use (0: all of them), as
// taskset -c 0-(Processors - 1) holds it.
struct TChildOptions {
    TChildOutput Output = TChildOutput::Shown;
    int64_t AddressLimit = 0;
    int Processors = 0;
};

// A child's wall time from fork to its end, its peak anonymous memory
// (RssAnon, sampled every 200 us) and its exit status (128 + the signal's
// number when a signal ended it).
struct TChildResult {
    double Seconds = 0;
    double PeakMiB = 0;
    int Status = 0;
};

// Starts the process that starts every measured program; to be called before
// the benchmark holds any big picture, since what a child inherited at fork
// is its own until its exec.
void StartSpawner();

// Runs a program to its end and measures it.
TChildResult RunChild(const std::vector<std::string>& Arguments, const TChildOptions& Options = {});

// The processors this process may run on.
int ProcessorsAllowed();

// A folder of this run's own, removed with everything in it at the end.
class TScratchFolder {
public:
    explicit TScratchFolder(const std::string& Parent);
    ~TScratchFolder();
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    const std::string& Name() const { return Path; }

private:
    std::string Path;
};
