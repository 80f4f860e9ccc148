// The batch scheduler run in process: whatever the number of jobs, the
// outputs and the outcomes, in their order, are those of a one-job run.

#include "TestSupport.h"

#include "batch/Batch.h"
#include "batch/internal/FileConversion.h"
#include "platform/Errors.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

// The tasks of a list held in memory.
class TTaskList final : public TTaskSource {
public:
    explicit TTaskList(std::vector<TBatchTask> List)
        : Tasks(std::move(List))
    {
    }

    bool Next(TBatchTask& Task) override
    {
        if (Taken >= Tasks.size())
            return false;
        Task = std::move(Tasks[Taken++]);
        return true;
    }

    void IdentifyAhead(TInputIdentities& Identities) override
    {
        for (const TBatchTask& Task : Tasks)
            IdentifyInput(Task.Input, Identities);
    }

private:
    std::vector<TBatchTask> Tasks;
    size_t Taken = 0;
};

// The input files every case draws on, by name: their sizes in bytes.
const std::map<std::string, size_t> InputSizes = {
    { "empty.bin", 0 },
    { "tiny.bin", 5 },
    { "small.bin", 30'000 },
    { "odd.bin", 400'003 },
    { "large.bin", 1'500'000 },
};

struct TCase {
    const char* Name;
    // Input and output names; an input not in InputSizes does not exist.
    std::vector<std::pair<std::string, std::string>> Tasks;
    // Which tasks a one-job run converts.
    std::vector<bool> Converted;
};

std::vector<std::pair<std::string, std::string>> ManyTasks()
{
    std::vector<std::pair<std::string, std::string>> Tasks;
    const char* const Inputs[] = { "small.bin", "tiny.bin", "odd.bin", "missing.bin", "empty.bin", "large.bin" };
    for (int Index = 0; Index < 40; ++Index)
        Tasks.emplace_back(Inputs[Index % 6], "out-" + std::to_string(Index % 17) + ".jpg");
    return Tasks;
}

// Many tiny files, more than a group of commits, some names repeated far
// apart: with many jobs several threads commit, and a name's later task
// waits for the earlier one whichever thread commits it.
std::vector<std::pair<std::string, std::string>> TinyTasks()
{
    std::vector<std::pair<std::string, std::string>> Tasks;
    for (int Index = 0; Index < 1200; ++Index)
        Tasks.emplace_back(Index % 50 == 7 ? "missing.bin" : "tiny.bin", "t-" + std::to_string(Index % 900) + ".jpg");
    return Tasks;
}

std::vector<bool> ConvertedOf(const std::vector<std::pair<std::string, std::string>>& Tasks)
{
    // Task Index gets its name when no earlier task saved a picture under it
    // and its input exists.
    std::vector<bool> Converted;
    std::map<std::string, bool> Taken;
    for (const auto& [Input, Output] : Tasks) {
        const bool Done = !Taken[Output] && Input != "missing.bin";
        Taken[Output] = Taken[Output] || Done;
        Converted.push_back(Done);
    }
    return Converted;
}

void PrintTo(const TCase& Case, std::ostream* Out) { *Out << Case.Name; }

const TCase Cases[] = {
    { "Sizes",
        { { "empty.bin", "a.jpg" }, { "tiny.bin", "b.jpg" }, { "small.bin", "c.jpg" }, { "odd.bin", "d.jpg" },
            { "large.bin", "e.jpg" } },
        { true, true, true, true, true } },
    { "MissingInputs",
        { { "missing.bin", "a.jpg" }, { "small.bin", "b.jpg" }, { "gone.bin", "c.jpg" }, { "large.bin", "d.jpg" } },
        { false, true, false, true } },
    { "RepeatedInputs",
        { { "large.bin", "a.jpg" }, { "large.bin", "b.jpg" }, { "small.bin", "c.jpg" }, { "large.bin", "d.jpg" } },
        { true, true, true, true } },
    { "RepeatedOutputs",
        { { "small.bin", "x.jpg" }, { "odd.bin", "x.jpg" }, { "missing.bin", "y.jpg" }, { "large.bin", "y.jpg" },
            { "tiny.bin", "y.jpg" } },
        { true, false, false, true, false } },
    { "Many", ManyTasks(), ConvertedOf(ManyTasks()) },
    { "ManyTiny", TinyTasks(), ConvertedOf(TinyTasks()) },
};

// One outcome as the tests compare it; messages name the output folder,
// which every run shares.
struct TRecord {
    size_t Index;
    bool Done;
    int64_t Bytes;
    TPictureSize Picture;
    std::string Message;
    bool operator==(const TRecord&) const = default;
};

std::string MessageOf(const std::exception_ptr& Failure)
{
    if (!Failure)
        return {};
    try {
        std::rethrow_exception(Failure);
    } catch (const Exception& Error) {
        return Error.Message();
    } catch (const std::bad_alloc&) {
        return "out of memory";
    }
}

// Records the outcomes, and checks that each task is waited for before it
// is reported, in order.
class TRecorder final : public TBatchReporter {
public:
    void Awaiting(size_t Index, const TBatchTask&) override
    {
        EXPECT_EQ(Index, Records.size());
        Awaited = Index;
    }
    void Finished(size_t Index, const TBatchTask&, const TFileOutcome& Outcome) override
    {
        EXPECT_EQ(Index, Awaited);
        EXPECT_EQ(Outcome.Done, !Outcome.Failure);
        Records.push_back({ Index, Outcome.Done, Outcome.Done ? Outcome.Bytes : 0,
            Outcome.Done ? Outcome.Picture : TPictureSize {}, MessageOf(Outcome.Failure) });
    }

    std::vector<TRecord> Records;

private:
    size_t Awaited = SIZE_MAX;
};

// Every file of Folder with its bytes.
std::map<std::string, TBytes> Contents(const TTempFolder& Folder)
{
    std::map<std::string, TBytes> Files;
    for (const std::string& Name : Folder.Names())
        Files[Name] = ReadBytes(Folder.File(Name));
    return Files;
}

class SchedulerTest : public testing::TestWithParam<TCase> {
protected:
    static void SetUpTestSuite()
    {
        Inputs = new TTempFolder;
        for (const auto& [Name, Size] : InputSizes)
            WriteBytes(Inputs->File(Name), RandomBytes(Size, static_cast<uint32_t>(Size)));
    }
    static void TearDownTestSuite()
    {
        delete Inputs;
        Inputs = nullptr;
    }

    // Runs the case on Jobs threads into an emptied Outputs.
    std::vector<TRecord> Run(int Jobs, bool& AllDone)
    {
        for (const std::string& Name : Outputs.Names())
            std::filesystem::remove(Outputs.File(Name));
        std::vector<TBatchTask> Tasks;
        for (const auto& [Input, Output] : GetParam().Tasks)
            Tasks.push_back({ Inputs->File(Input), Outputs.File(Output) });
        TTaskList Source(std::move(Tasks));
        TRecorder Recorder;
        AllDone = RunBatch(Source, Jobs, Recorder);
        return Recorder.Records;
    }

    static TTempFolder* Inputs;
    TTempFolder Outputs;
};

TTempFolder* SchedulerTest::Inputs = nullptr;

TEST_P(SchedulerTest, EveryJobCountMatchesOneJob)
{
    const TCase& Case = GetParam();
    bool AllDone = false;
    const std::vector<TRecord> Expected = Run(1, AllDone);
    const std::map<std::string, TBytes> ExpectedFiles = Contents(Outputs);
    ASSERT_EQ(Expected.size(), Case.Converted.size());
    for (size_t Index = 0; Index < Expected.size(); ++Index)
        EXPECT_EQ(Expected[Index].Done, Case.Converted[Index]) << Index << ": " << Expected[Index].Message;
    EXPECT_EQ(AllDone, std::find(Case.Converted.begin(), Case.Converted.end(), false) == Case.Converted.end());
    for (const auto& [Name, Bytes] : ExpectedFiles)
        EXPECT_NE(Name[0], '.') << "a temporary is left: " << Name;

    for (const int Jobs : { 2, 3, 15 }) {
        SCOPED_TRACE(Jobs);
        bool Done = false;
        EXPECT_EQ(Run(Jobs, Done), Expected);
        EXPECT_EQ(Done, AllDone);
        EXPECT_TRUE(Contents(Outputs) == ExpectedFiles);
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, SchedulerTest, testing::ValuesIn(Cases),
    [](const testing::TestParamInfo<TCase>& Info) { return std::string(Info.param.Name); });

// A reporter that fails stops the batch: the exception reaches the caller
// once every thread has ended, and no temporary is left.
TEST(Scheduler, AFailingReporterStopsTheBatch)
{
    class TFailing final : public TBatchReporter {
    public:
        void Awaiting(size_t, const TBatchTask&) override { }
        void Finished(size_t Index, const TBatchTask&, const TFileOutcome&) override
        {
            if (Index == 2)
                throw std::runtime_error("stop");
        }
    };
    TTempFolder Folder;
    WriteBytes(Folder.File("input.bin"), RandomBytes(200'000, 4));
    for (const int Jobs : { 1, 4 }) {
        std::vector<TBatchTask> Tasks;
        for (int Index = 0; Index < 30; ++Index)
            Tasks.push_back({ Folder.File("input.bin"), Folder.File("out-" + std::to_string(Index) + ".jpg") });
        TTaskList Source(std::move(Tasks));
        TFailing Reporter;
        EXPECT_THROW(RunBatch(Source, Jobs, Reporter), std::runtime_error);
        for (const std::string& Name : Folder.Names())
            EXPECT_NE(Name[0], '.') << Name;
    }
}

// A description that runs short of memory on more than one thread, as a
// reading thread's buffers may under a memory limit; it counts the threads
// it was asked for.
std::vector<int> DescribedOn;
std::string DescribeOnOneThreadOnly(TFileStream&, const std::string&, int Threads)
{
    DescribedOn.push_back(Threads);
    if (Threads > 1)
        throw EOutOfMemory("Out of memory");
    return "described";
}

// Short of memory, one file, alone or in a batch, is converted again on
// half as many threads, down to one, from the file it opened once; the
// picture is the one it always is.
TEST(Scheduler, ShortOfMemoryAFileIsConvertedAgainOnFewerThreads)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("song.mp3"), RandomBytes(12'000'000, 12));
    const TBatchTask Task { Folder.File("song.mp3"), Folder.File("plain.jpg") };
    ASSERT_TRUE(ConvertFile(Task, 1).Done);
    const TBytes Expected = ReadBytes(Task.Output);
    const int First = DecideThreads({ .Asked = 8, .Bytes = 12'000'000 }).Threads;
    std::vector<int> Halves;
    for (int Threads = First; Threads >= 1; Threads /= 2)
        Halves.push_back(Threads);
    const TBatchOutput Output { TPictureFormat::Jpeg, nullptr, &DescribeOnOneThreadOnly };
    for (const bool Batch : { false, true }) {
        SCOPED_TRACE(Batch ? "a batch of one" : "one file");
        DescribedOn.clear();
        const TBatchTask Again { Task.Input, Folder.File(Batch ? "batch.jpg" : "single.jpg") };
        TFileOutcome Outcome;
        if (Batch) {
            TTaskList Source({ Again });
            TRecorder Recorder;
            EXPECT_TRUE(RunBatch(Source, 8, Recorder, Output));
            Outcome.Done = !Recorder.Records.empty() && Recorder.Records[0].Done;
        } else {
            Outcome = ConvertFile(Again, 8, Output);
            EXPECT_EQ(Outcome.Description, "described");
        }
        EXPECT_TRUE(Outcome.Done);
        EXPECT_EQ(DescribedOn, Halves);
        EXPECT_TRUE(ReadBytes(Again.Output) == Expected);
    }
    for (const std::string& Name : Folder.Names())
        EXPECT_NE(Name[0], '.') << "a temporary is left: " << Name;
}

} // namespace
