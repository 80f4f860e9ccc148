// Threads the system refuses to start: this program puts its own
// pthread_create() in front of the system's, and while a test asks for it
// every new thread fails with EAGAIN, as when memory or the limit of threads
// runs out. The work of the threads that could not start is done by the
// calling thread, with the same results.

#include "TestSupport.h"

#include "commands/Fingerprints.h"
#include "convert/Conversion.h"
#include "convert/Pipeline.h"
#include "platform/FileStream.h"
#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>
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
