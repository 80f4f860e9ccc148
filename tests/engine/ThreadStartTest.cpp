// Threads the system refuses to start: this program puts its own
// pthread_create() in front of the system's, and while a test asks for it
// every new thread fails with EAGAIN, as when memory or the limit of threads
// runs out. The work of the threads that could not start is done by the
// calling thread, with the same results.

#include "TestSupport.h"

#include "batch/Batch.h"
#include "commands/Fingerprints.h"
#include "commands/Messages.h"
#include "convert/Conversion.h"
#include "convert/Pipeline.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <vector>

using namespace TestSupport;

namespace {

std::atomic<bool> Refusing = false;

// Refuses every thread for the life of the object.
class TRefusedThreads {
public:
    TRefusedThreads() { Refusing = true; }
    ~TRefusedThreads() { Refusing = false; }
    TRefusedThreads(const TRefusedThreads&) = delete;
    TRefusedThreads& operator=(const TRefusedThreads&) = delete;
};

} // namespace

extern "C" int pthread_create(
    pthread_t* Thread, const pthread_attr_t* Attributes, void* (*Start)(void*), void* Argument) noexcept
{
    using TCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    if (Refusing)
        return EAGAIN;
    static const auto Real = reinterpret_cast<TCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
    return Real(Thread, Attributes, Start, Argument);
}

TEST(ThreadStart, RangesOfThreadsThatCannotStartRunOnTheCallingThread)
{
    std::vector<int> Seen(1000, 0);
    const std::thread::id Caller = std::this_thread::get_id();
    bool Elsewhere = false;
    {
        const TRefusedThreads Refused;
        ParallelRanges(
            static_cast<int>(Seen.size()), 10,
            [&](int First, int Last) {
                Elsewhere = Elsewhere || std::this_thread::get_id() != Caller;
                for (int Item = First; Item < Last; ++Item)
                    ++Seen[static_cast<size_t>(Item)];
            },
            8);
    }
    EXPECT_FALSE(Elsewhere);
    EXPECT_EQ(Seen, std::vector<int>(Seen.size(), 1));
}

namespace {

// Every range's first cell, in the order used.
class TFirstCells final : public TPipelineSink {
public:
    explicit TFirstCells(int BandCount)
        : Bands(BandCount)
    {
    }
    int RangeCount() const override { return Bands; }
    TBandSpan BandsOf(int Range) const override { return { Range, Range + 1 }; }
    void Prepare(int /*Slots*/, int /*Workers*/) override { }
    void Work(int /*Worker*/, const TPipelineRange& /*Range*/) override { }
    void Use(const TPipelineRange& Range) override { Cells.push_back(Range.Cells[0]); }

    const int Bands;
    std::vector<uint8_t> Cells;
};

std::vector<uint8_t> FirstCells(TFileStream& Stream, int Threads)
{
    TPipeline Pipeline(&Stream, { Threads });
    TFirstCells Sink(Pipeline.BandCount());
    Pipeline.Run(Sink);
    return Sink.Cells;
}

} // namespace

TEST(ThreadStart, APipelineWithoutItsThreadsRunsOnTheCallingOne)
{
    TTempFolder Folder;
    const std::string Input = Folder.File("song.mp3");
    WriteBytes(Input, RandomBytes(3'000'000, 4));
    TFileStream Stream(Input);
    const std::vector<uint8_t> Cells = FirstCells(Stream, 1);
    const TRefusedThreads Refused;
    EXPECT_TRUE(FirstCells(Stream, 8) == Cells);
}

namespace {

// The window's Open, then its Save.
TBytes OpenedAndSaved(const std::string& Input)
{
    TFileStream Stream(Input);
    return JpegOf(BuildMosaicFromFile(Stream));
}

} // namespace

// The window's Open and Save and --info work on several threads; without
// them they give what they give with them, never "Resource temporarily
// unavailable".
TEST(ThreadStart, OpenSaveAndInfoWithoutThreadsGiveTheirPictureAndLine)
{
    TTempFolder Folder;
    const std::string Input = Folder.File("song.mp3");
    WriteBytes(Input, RandomBytes(12'000'000, 6));
    const TBytes Jpeg = OpenedAndSaved(Input);
    const std::string Line = InfoLine("song.mp3", DescribeMosaic(Input, 8));
    ASSERT_TRUE(Jpeg == JpegOf(MosaicOf(Input)));
    const TRefusedThreads Refused;
    EXPECT_TRUE(OpenedAndSaved(Input) == Jpeg);
    EXPECT_EQ(InfoLine("song.mp3", DescribeMosaic(Input, 8)), Line);
}

namespace {

std::string MessageOf(const std::exception_ptr& Failure)
{
    try {
        if (Failure)
            std::rethrow_exception(Failure);
    } catch (const Exception& Error) {
        return Error.Message();
    } catch (const std::exception& Error) {
        return Error.what();
    }
    return {};
}

} // namespace

// Every format, of one file and of a batch, and --compare work on the
// calling thread when no other starts, with the same bytes.
TEST(ThreadStart, EveryOutputWithoutThreadsIsTheSame)
{
    TTempFolder Folder;
    const std::string Input = Folder.File("song.mp3");
    const std::string Other = Folder.File("other.mp3");
    WriteBytes(Input, RandomBytes(12'000'000, 6));
    WriteBytes(Other, RandomBytes(9'000'000, 7));
    const TPictureFormat Formats[]
        = { TPictureFormat::Jpeg, TPictureFormat::Png, TPictureFormat::PngCells, TPictureFormat::Npy };
    for (const TPictureFormat Format : Formats) {
        SCOPED_TRACE(static_cast<int>(Format));
        const std::string Output = Folder.File("out");
        ASSERT_TRUE(ConvertFile({ Input, Output }, 8, { Format }).Done);
        const TBytes Expected = ReadBytes(Output);
        const TRefusedThreads Refused;
        const TFileOutcome Outcome = ConvertFile({ Input, Output }, 8, { Format });
        EXPECT_TRUE(Outcome.Done) << MessageOf(Outcome.Failure);
        EXPECT_TRUE(ReadBytes(Output) == Expected);
    }
    const TComparison Expected = CompareMosaics(Input, Other, "", 8);
    const TRefusedThreads Refused;
    const TComparison Found = CompareMosaics(Input, Other, "", 8);
    EXPECT_EQ(Found.Differing, Expected.Differing);
    EXPECT_EQ(Found.Columns[0], Expected.Columns[0]);
}

// A thread the system cannot start is a lack of memory: the work is tried
// again on fewer threads, and where even one fails, the message says "Out of
// memory", never "Resource temporarily unavailable".
TEST(ThreadStart, AThreadThatCannotStartIsALackOfMemory)
{
    const std::system_error Refusal(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::vector<int> Tried;
    const int Got = WithFewerThreadsWhenShort(8, [&](int Threads) {
        Tried.push_back(Threads);
        if (Threads > 1)
            throw Refusal;
        return Threads;
    });
    EXPECT_EQ(Got, 1);
    EXPECT_EQ(Tried, (std::vector<int> { 8, 4, 2, 1 }));
    const std::system_error Other(std::make_error_code(std::errc::permission_denied));
    EXPECT_THROW(WithFewerThreadsWhenShort(8, [&](int) -> int { throw Other; }), std::system_error);
    const std::string Message = FailureMessage("song.mp3", std::make_exception_ptr(Refusal));
    EXPECT_TRUE(Message.ends_with(". Out of memory.")) << Message;
}
