#pragma once

// How many threads a job gets, decided in one place from everything that
// bears on it, with the reason, so that -v can say why.

#include <cstdint>
#include <string>

// What bounds the processors this process may run on.
enum class TProcessorLimit {
    None,
    // Its CPU affinity holds fewer than the machine has online.
    Affinity,
    // A control group's CPU quota lets fewer run.
    Quota,
};

struct TProcessors {
    int Count = 1;
    TProcessorLimit Limit = TProcessorLimit::None;
};

// The processors this process may run on (ProcessorCount), and what bounds
// them.
TProcessors AllowedProcessors() noexcept;

// The most threads a picture held whole in memory (the window's) is worked
// on by: beyond eight each Save's parts in flight grow its memory more than
// they speed it up.
inline constexpr int HeldPictureMostThreads = 8;

// A file smaller than this per thread is not worth another thread: starting
// it costs more than its share of the work.
inline constexpr int64_t BytesPerThread = int64_t { 2 } << 20;

struct TThreadRequest {
    // The threads asked for (-j); 0 for as many as may be used.
    int Asked = 0;
    // The input's size in bytes; negative where it is not known (a pipe).
    int64_t Bytes = -1;
    // The conversions that run at once and share the threads, this one
    // included (a batch's workers).
    int Conversions = 1;
    // Memory ran short already (a batch's memory gate): one thread.
    bool Short = false;
    // A picture held whole in memory, not streamed: HeldPictureMostThreads.
    bool Held = false;
};

struct TThreadDecision {
    int Threads = 1;
    // Why, as in "-j 4" or "the file is 12 kB".
    std::string Reason;
    // "4 threads: -j 4".
    std::string Line() const;
};

// The threads one job gets, the calling thread included, on Processors.
TThreadDecision DecideThreads(const TThreadRequest& Request, const TProcessors& Processors);
// The same on the processors this process may run on.
TThreadDecision DecideThreads(const TThreadRequest& Request);

// The threads of a picture held in memory, of any size.
int HeldPictureThreads();

// "12 kB", "3.5 MB", "1 GB": a size in bytes as a person reads it, in the
// decimal units.
std::string ShortSizeText(int64_t Bytes);
