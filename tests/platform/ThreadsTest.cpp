// How many threads a job gets, and the reason -v gives for it.

#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Runs a table of requests and processor counts through DecideThreads and compares the sentence
// each decision gives, so the number and its reason are checked together. The table passes its own
// processors, which keeps its results the same on every machine. The later tests check the size
// texts those sentences use, then the real processor count, where only relations between values
// can be expected.
constexpr int64_t MB = 1'000'000;

// Fields a row leaves out of Request keep their defaults, which set no bound: the empty request
// gets all 15 processors.
struct TCase {
    const char* Name;
    TThreadRequest Request;
    TProcessors Processors;
    const char* Line;
};

} // namespace

TEST(Threads, DecidedFromEverythingThatBearsOnThem)
{
    const TProcessors Fifteen { 15, TProcessorLimit::None };
    // The tightest bound wins and names the reason: -j 8 with 5 MB gives 3 threads for the file,
    // while -j 4 with 100 MB stays at 4 for -j. A size of -1 bounds nothing, unlike 0, which gives
    // one thread.
    const TCase Cases[] = {
        { "every processor", {}, Fifteen, "15 threads: 15 processors may be used" },
        { "one processor", {}, { 1, TProcessorLimit::None }, "1 thread: 1 processor may be used" },
        { "a CPU quota", {}, { 6, TProcessorLimit::Quota }, "6 threads: 6 processors may be used (CPU quota)" },
        { "a CPU affinity", {}, { 2, TProcessorLimit::Affinity },
            "2 threads: 2 processors may be used (CPU affinity)" },
        { "-j", { .Asked = 4 }, Fifteen, "4 threads: -j 4" },
        { "-j 1", { .Asked = 1 }, Fifteen, "1 thread: -j 1" },
        { "-j beyond the processors", { .Asked = 32 }, { 6, TProcessorLimit::Quota },
            "6 threads: 6 processors may be used (CPU quota), fewer than -j 32" },
        { "a small file", { .Bytes = 12'000 }, Fifteen, "1 thread: the file is 12 kB" },
        { "an empty file", { .Bytes = 0 }, Fifteen, "1 thread: the file is 0 bytes" },
        { "a file for a few", { .Asked = 8, .Bytes = 5 * MB }, Fifteen, "3 threads: the file is 5 MB" },
        { "a file for more than -j", { .Asked = 4, .Bytes = 100 * MB }, Fifteen, "4 threads: -j 4" },
        { "a pipe", { .Bytes = -1 }, Fifteen, "15 threads: 15 processors may be used" },
        { "a large file", { .Bytes = 4000 * MB }, Fifteen, "15 threads: 15 processors may be used" },
        { "a batch", { .Asked = 15, .Conversions = 4 }, Fifteen, "3 threads: 15 shared by 4 conversions at once" },
        { "a batch wider than the threads", { .Conversions = 20 }, Fifteen,
            "1 thread: 15 shared by 20 conversions at once" },
        { "memory ran short", { .Asked = 8, .Short = true }, Fifteen, "1 thread: memory ran short" },
        { "a held picture", { .Held = true }, Fifteen, "8 threads: at most 8 for a picture held in memory" },
        { "a held picture on few", { .Held = true }, { 4, TProcessorLimit::None },
            "4 threads: 4 processors may be used" },
        { "a held small picture", { .Bytes = 3 * MB, .Held = true }, Fifteen, "2 threads: the file is 3 MB" },
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TThreadDecision Decision = DecideThreads(Case.Request, Case.Processors);
        EXPECT_EQ(Decision.Line(), Case.Line);
        // Sharing 15 threads among 20 conversions divides to 0, yet one thread must remain.
        EXPECT_GE(Decision.Threads, 1);
    }
}

TEST(Threads, SizesAreShortAndNeverRoundedUp)
{
    // Digits are cut, not rounded: 1999 stays 1.9 kB, and 999'999'999 stays 999 MB instead of
    // becoming 1 GB.
    const std::pair<int64_t, const char*> Cases[]
        = { { 1, "1 byte" }, { 999, "999 bytes" }, { 1000, "1 kB" }, { 12'000, "12 kB" }, { 1999, "1.9 kB" },
              { 3'500'000, "3.5 MB" }, { 999'999'999, "999 MB" }, { 1'000'000'000, "1 GB" }, { INT64_MAX, "9.2 EB" } };
    for (const auto& [Bytes, Text] : Cases)
        EXPECT_EQ(ShortSizeText(Bytes), Text) << Bytes;
}

// What the system says: at least one processor, and the limit named only
// where there is one.
TEST(Threads, TheProcessorsAllowedAreCountedWithTheirLimit)
{
    const TProcessors Processors = AllowedProcessors();
    EXPECT_GE(Processors.Count, 1);
    const TThreadDecision Decision = DecideThreads({});
    // An empty request adds no bound, so the decision must equal the count read just before.
    EXPECT_EQ(Decision.Threads, Processors.Count);
    EXPECT_LE(HeldPictureThreads(), HeldPictureMostThreads);
}
