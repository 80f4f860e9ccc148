// The scheduler on a long source that makes its tasks as they are pulled: it
// holds only a window of them, and the rules about names still reach across
// the whole batch.

#include "TestSupport.h"

#include "batch/Batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

constexpr size_t TaskCount = 20'000;
// Tasks 10 and 15,010 write the same name, and so do 20 and 15,020.
constexpr size_t FirstSaved = 10;
constexpr size_t FirstFailed = 20;
constexpr size_t Distance = 15'000;

// Every task reads a missing file, which fails at once, but for the four above.
class TCountingSource final : public TTaskSource {
public:
    explicit TCountingSource(const TTempFolder& Where)
        : Folder(Where)
    {
    }
    bool Next(TBatchTask& Task) override
    {
        if (Pulled == TaskCount)
            return false;
        const size_t Index = Pulled++;
        const bool Real = Index == FirstSaved || Index == FirstSaved + Distance || Index == FirstFailed + Distance;
        Task.Input = Folder.File(Real ? "real.bin" : "missing.bin");
        Task.Output = Folder.File("out-" + std::to_string(Index) + ".png");
        if (Index % Distance == FirstSaved)
            Task.Output = Folder.File("saved.png");
        if (Index % Distance == FirstFailed)
            Task.Output = Folder.File("failed.png");
        return true;
    }
    // Its tasks are made as they are pulled: none is known ahead.
    void IdentifyAhead(TInputIdentities&) override { }
    // Pulled on the task window's thread, watched from the reporting one.
    std::atomic<size_t> Pulled = 0;

private:
    const TTempFolder& Folder;
};

class TWindowWatcher final : public TBatchReporter {
public:
    explicit TWindowWatcher(const TCountingSource& Tasks)
        : Source(Tasks)
    {
    }
    void Awaiting(size_t Index, const TBatchTask&) override { Widest = std::max(Widest, Source.Pulled - Index); }
    void Finished(size_t Index, const TBatchTask&, const TFileOutcome& Outcome) override
    {
        EXPECT_EQ(Index, Reported++);
        if (Index == FirstSaved || Index == FirstFailed + Distance) {
            EXPECT_TRUE(Outcome.Done) << Index;
        }
        if (Index == FirstSaved + Distance) {
            EXPECT_FALSE(Outcome.Done) << "a later input took a name saved under long before";
        }
        Converted += Outcome.Done;
    }
    size_t Widest = 0;
    size_t Reported = 0;
    size_t Converted = 0;

private:
    const TCountingSource& Source;
};

} // namespace

TEST(LazySource, OnlyAWindowIsPulledAheadAndNamesStayTaken)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("real.bin"), RandomBytes(3000, 8));
    for (const int Jobs : { 1, 4 }) {
        SCOPED_TRACE(Jobs);
        TCountingSource Source(Folder);
        TWindowWatcher Watcher(Source);
        EXPECT_FALSE(RunBatch(Source, Jobs, Watcher, { TPictureFormat::Png, nullptr }));
        EXPECT_EQ(Watcher.Reported, TaskCount);
        EXPECT_EQ(Watcher.Converted, 2u);
        EXPECT_LE(Watcher.Widest, 1024u) << "the source was pulled far ahead of the outcomes";
        EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "failed.png", "real.bin", "saved.png" }));
        std::filesystem::remove(Folder.File("failed.png"));
        std::filesystem::remove(Folder.File("saved.png"));
    }
}
