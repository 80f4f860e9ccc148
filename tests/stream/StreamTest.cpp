// The streaming conversion against the window's path, and the guarantees of
// the file it writes.

#include "TestSupport.h"

#include "batch/internal/GroupCommit.h"
#include "batch/internal/ReadAheadHelpers.h"
#include "convert/Conversion.h"
#include "export/JpegExport.h"
#include "export/PictureExport.h"
#include "export/StreamExport.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/SafeFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

TBytes WindowPath(const std::string& Input) { return JpegOf(MosaicOf(Input)); }

TBytes StreamPath(const TTempFolder& Folder, const std::string& Input, int ReadingThreads, TLumaEncoder Encoder)
{
    TFileStream Stream(Input);
    ConvertAndCommit(Stream, Folder.File("stream.jpg"), TPictureFormat::Jpeg, { ReadingThreads, Encoder });
    return ReadBytes(Folder.File("stream.jpg"));
}

enum class TFill { Random, Zeros, Ones };

TBytes Content(size_t Size, TFill Fill, uint32_t Seed)
{
    switch (Fill) {
    case TFill::Zeros:
        return TBytes(Size, 0);
    case TFill::Ones:
        return TBytes(Size, 255);
    case TFill::Random:
        break;
    }
    return RandomBytes(Size, Seed);
}

} // namespace

TEST(StreamConversion, WritesTheBytesOfTheWindowsPath)
{
    std::vector<size_t> Sizes = { 0, 1, 3, 5, 7, 13, 28, 300, 3000, 29999, 30000, 100003, 1000000, 4000000 };
    // Pictures 1 to 48 pixels wide: every remainder modulo 16 and 10, with a
    // last row partly filled.
    for (size_t Width = 1; Width <= 48; ++Width)
        Sizes.push_back(3 * Width * Width + Width % 3);
    TTempFolder Folder;
    const std::string Input = Folder.File("input.bin");
    uint32_t Seed = 1;
    for (const size_t Size : Sizes)
        for (const TFill Fill : { TFill::Random, TFill::Zeros, TFill::Ones }) {
            if (Fill != TFill::Random && Size > 30000)
                continue;
            SCOPED_TRACE(std::to_string(Size) + " bytes, fill " + std::to_string(static_cast<int>(Fill)));
            WriteBytes(Input, Content(Size, Fill, Seed++));
            const TBytes Expected = WindowPath(Input);
            for (const int Threads : { 0, 1, 2, 5 })
                EXPECT_TRUE(StreamPath(Folder, Input, Threads, TLumaEncoder::Fast) == Expected) << Threads;
            for (const int Threads : { 0, 2, 5 })
                EXPECT_TRUE(StreamPath(Folder, Input, Threads, TLumaEncoder::Reference) == Expected) << Threads;
            if (HasFailure())
                return;
        }
}

TEST(StreamConversion, EmptyInputGivesAnEmptyFile)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("empty.bin"), {});
    WriteBytes(Folder.File("stream.jpg"), { 1, 2, 3 });
    TFileStream Stream(Folder.File("empty.bin"));
    EXPECT_EQ(ConvertAndCommit(Stream, Folder.File("stream.jpg")), (TPictureSize { 0, 0 }));
    EXPECT_TRUE(ReadBytes(Folder.File("stream.jpg")).empty());
}

TEST(StreamConversion, RefusesAFileJustPastTheLimitBeforeCreatingTheTarget)
{
    TTempFolder Folder;
    const std::string Input = Folder.File("huge.bin");
    WriteBytes(Input, {});
    ASSERT_EQ(::truncate(Input.c_str(), MaxInputSize + 1), 0);
    TFileStream Stream(Input);
    try {
        ConvertAndCommit(Stream, Folder.File("huge.jpg"));
        FAIL() << "no error";
    } catch (const EFOpenError& Error) {
        EXPECT_NE(Error.Message().find("too large"), std::string::npos) << Error.Message();
        EXPECT_NE(Error.Message().find(std::to_string(MaxInputSize)), std::string::npos) << Error.Message();
    }
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "huge.bin" }));
}

TEST(StreamConversion, AMissingFolderIsACreateErrorAndLeavesNothing)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("input.bin"), RandomBytes(5000, 9));
    TFileStream Stream(Folder.File("input.bin"));
    EXPECT_THROW(ConvertAndCommit(Stream, Folder.File("missing/out.jpg")), EFCreateError);
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "input.bin" }));
}

// A write that fails half way (here: past the file size limit) is reported
// and leaves the old target whole, with no temporary file beside it.
TEST(StreamConversion, AFailedWriteKeepsTheOldTarget)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("input.bin"), RandomBytes(3000000, 4));
    WriteBytes(Folder.File("out.jpg"), { 'o', 'l', 'd' });
    const auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit Old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &Old), 0);
    rlimit Small = Old;
    Small.rlim_cur = 20000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &Small), 0);
    for (const int Threads : { 0, 1, 2 }) {
        TFileStream Stream(Folder.File("input.bin"));
        EXPECT_THROW(ConvertAndCommit(Stream, Folder.File("out.jpg"), TPictureFormat::Jpeg, { Threads }), EWriteError);
    }
    ::setrlimit(RLIMIT_FSIZE, &Old);
    std::signal(SIGXFSZ, OldHandler);
    EXPECT_TRUE(ReadBytes(Folder.File("out.jpg")) == (TBytes { 'o', 'l', 'd' }));
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "input.bin", "out.jpg" }));
}

// An input cut short while it is read, mapped: each way of writing a
// picture fails with the change it is, writes nothing over the old target
// and leaves no temporary.
TEST(StreamConversion, AnInputTruncatedWhileReadFailsAndLeavesTheTarget)
{
    TTempFolder Folder;
    const std::string Input = Folder.File("input.bin");
    WriteBytes(Folder.File("out.pic"), { 'o', 'l', 'd' });
    struct TCase {
        TPictureFormat Format;
        int Threads;
        TLumaEncoder Encoder;
    };
    const TCase Cases[] = { { TPictureFormat::Jpeg, 0, TLumaEncoder::Fast },
        { TPictureFormat::Jpeg, 3, TLumaEncoder::Fast }, { TPictureFormat::Jpeg, 2, TLumaEncoder::Reference },
        { TPictureFormat::Png, 2, TLumaEncoder::Fast }, { TPictureFormat::PngCells, 0, TLumaEncoder::Fast } };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(Case.Format)) + " on " + std::to_string(Case.Threads));
        WriteBytes(Input, RandomBytes(6'000'000, 5));
        TFileStream Stream(Input, TFileSharing::Everyone);
        ASSERT_NE(Stream.MappedBytes(), nullptr);
        fs::resize_file(Input, 2'000'000);
        try {
            TUncommittedPicture Written = ConvertStreamToUncommittedPicture(
                Stream, Folder.File("out.pic"), Case.Format, { Case.Threads, Case.Encoder });
            Stream.CheckUnchanged();
            ADD_FAILURE() << "a truncated input was converted";
        } catch (const EReadError& Error) {
            EXPECT_EQ(Error.Message(), FileErrorMessage(ReadErrorFormat, FullPath(Input), ChangedWhileReadText));
        }
        EXPECT_TRUE(ReadBytes(Folder.File("out.pic")) == (TBytes { 'o', 'l', 'd' }));
        EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "input.bin", "out.pic" }));
    }
}

// A picture large enough to be written on a thread of its own, its blocks
// allocated ahead: the file holds exactly its bytes and no block past them.
TEST(StreamConversion, ALargePictureKeepsNoBlocksPastItsEnd)
{
    TTempFolder Folder;
    const std::string Input = Folder.File("input.bin");
    WriteBytes(Input, RandomBytes(12000000, 21));
    {
        TFileStream Stream(Input);
        ConvertAndCommit(Stream, Folder.File("out.jpg"));
    }
    const TBytes Written = ReadBytes(Folder.File("out.jpg"));
    ASSERT_GT(Written.size(), size_t { 1 } << 19);
    EXPECT_TRUE(Written == WindowPath(Input));
    struct stat Status = {};
    ASSERT_EQ(::stat(Folder.File("out.jpg").c_str(), &Status), 0);
    EXPECT_LE(int64_t { Status.st_blocks } * 512, Status.st_size + (int64_t { 1 } << 20));
}

TEST(StreamConversion, KeepsPermissionsAndFollowsALink)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("input.bin"), RandomBytes(30000, 5));
    WriteBytes(Folder.File("real.jpg"), { 'o', 'l', 'd' });
    ASSERT_EQ(::chmod(Folder.File("real.jpg").c_str(), 0640), 0);
    std::filesystem::create_symlink("real.jpg", Folder.File("link.jpg"));
    {
        TFileStream Stream(Folder.File("input.bin"));
        ConvertAndCommit(Stream, Folder.File("link.jpg"));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(Folder.File("link.jpg")));
    struct stat Status = {};
    ASSERT_EQ(::stat(Folder.File("real.jpg").c_str(), &Status), 0);
    EXPECT_EQ(Status.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadBytes(Folder.File("real.jpg")), WindowPath(Folder.File("input.bin")));
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "input.bin", "link.jpg", "real.jpg" }));
}

TEST(ReplacingFile, WithoutCommitTheTargetStaysAndNoTemporaryIsLeft)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("target"), { 'o', 'l', 'd' });
    {
        TReplacingFile File(Folder.File("target"));
        File.Write("new bytes", 9);
        // The temporary has no name yet, or one plainly of this program.
        const std::vector<std::string> Names = Folder.Names();
        ASSERT_LE(Names.size(), 2u);
        if (Names.size() == 2) {
            EXPECT_TRUE(Names[0].rfind(".dravik-", 0) == 0 && Names[0].size() == 18) << Names[0];
        }
    }
    EXPECT_TRUE(ReadBytes(Folder.File("target")) == (TBytes { 'o', 'l', 'd' }));
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "target" }));

    TReplacingFile File(Folder.File("target"));
    File.Write("new", 3);
    File.Write(" bytes", 6);
    File.Commit();
    EXPECT_TRUE(ReadBytes(Folder.File("target")) == (TBytes { 'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's' }));
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "target" }));
}

TEST(ReplacingFile, CommittedTogetherEachSucceedsOrFailsOnItsOwn)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("a"), { 'o', 'l', 'd' });
    TReplacingFile First(Folder.File("a"));
    TReplacingFile Second(Folder.File("b"));
    TReplacingFile Third(Folder.File("c"));
    First.Write("new", 3);
    Second.Write("lost", 4);
    Third.Write("more", 4);
    // A folder now stands where the second file's target was to be.
    std::filesystem::create_directory(Folder.File("b"));

    TReplacedFiles Replaced;
    const std::vector<std::exception_ptr> Failures = CommitTogether({ &First, &Second, &Third }, Replaced);
    ASSERT_EQ(Failures.size(), 3u);
    EXPECT_FALSE(Failures[0]);
    EXPECT_THROW(std::rethrow_exception(Failures[1]), EFCreateError);
    EXPECT_FALSE(Failures[2]);
    EXPECT_TRUE(ReadBytes(Folder.File("a")) == (TBytes { 'n', 'e', 'w' }));
    EXPECT_TRUE(ReadBytes(Folder.File("c")) == (TBytes { 'm', 'o', 'r', 'e' }));
    Replaced.Release();
    EXPECT_TRUE(Replaced.Empty());
}

namespace {

size_t OpenHandles() { return NamesIn("/proc/self/fd").size(); }

} // namespace

// Many replaced files are freed on several threads at once, and every one
// is closed.
TEST(ReplacingFile, ReleasingManyReplacedFilesClosesEachOnce)
{
    for (const size_t Count : { size_t { 1 }, size_t { 9 }, size_t { 40 } }) {
        TTempFolder Folder;
        std::vector<std::unique_ptr<TReplacingFile>> Files;
        std::vector<TReplacingFile*> Group;
        for (size_t Index = 0; Index < Count; ++Index) {
            const std::string Name = Folder.File("out-" + std::to_string(Index));
            WriteBytes(Name, { 'o', 'l', 'd' });
            Files.push_back(std::make_unique<TReplacingFile>(Name));
            Files.back()->Write("new", 3);
            Group.push_back(Files.back().get());
        }
        const size_t Before = OpenHandles() - Count;
        TReplacedFiles Replaced;
        for (const std::exception_ptr& Failure : CommitTogether(Group, Replaced))
            EXPECT_FALSE(Failure);
        // The replaced files are held until released where the group was
        // flushed together; a lone file, or one on another file system, is
        // freed as it is replaced.
        const size_t Held = OpenHandles() - Before;
        EXPECT_TRUE(Held == 0 || Held == Count) << Held;
        Replaced.Release();
        EXPECT_EQ(OpenHandles(), Before) << Count;
        EXPECT_TRUE(Replaced.Empty());
    }
}

namespace {

// Threads that help whatever conversion Helpers offers until stopped; Helped
// counts the conversions they helped along.
class THelperThreads {
public:
    THelperThreads(TConversionHelpers& Helpers, int Count)
    {
        for (int Thread = 0; Thread < Count; ++Thread)
            Threads.emplace_back([&] {
                while (!Stopping)
                    if (Helpers.HelpOne())
                        ++Helped;
                    else
                        std::this_thread::yield();
            });
    }
    ~THelperThreads()
    {
        Stopping = true;
        for (std::thread& Thread : Threads)
            Thread.join();
    }
    THelperThreads(const THelperThreads&) = delete;
    THelperThreads& operator=(const THelperThreads&) = delete;

    std::atomic<int> Helped = 0;

private:
    std::atomic<bool> Stopping = false;
    std::vector<std::thread> Threads;
};

} // namespace

// Idle threads of a batch reading bands ahead for a conversion change none of
// its bytes.
TEST(StreamConversion, HelpersWriteTheSameBytes)
{
    TTempFolder Folder;
    const std::string Input = Folder.File("input.bin");
    TConversionHelpers Helpers;
    int Helped = 0;
    // Converts Input with three helper threads standing by, checks the bytes
    // and counts the helpers that got in.
    auto ConvertHelped = [&](const TBytes& Expected, size_t Size, int Run) {
        THelperThreads Threads(Helpers, 3);
        TFileStream Stream(Input);
        ConvertStreamToUncommittedJpeg(Stream, Folder.File("helped.jpg"), { 0, TLumaEncoder::Fast, &Helpers })
            .File->Commit();
        EXPECT_TRUE(ReadBytes(Folder.File("helped.jpg")) == Expected) << Size << " bytes, run " << Run;
        Helped += Threads.Helped;
    };
    for (const size_t Size : { size_t { 30'000 }, size_t { 400'003 }, size_t { 3'000'000 } }) {
        WriteBytes(Input, RandomBytes(Size, static_cast<uint32_t>(Size)));
        const TBytes Expected = WindowPath(Input);
        for (int Run = 0; Run < 4; ++Run)
            ConvertHelped(Expected, Size, Run);
        // Whether a helper gets in before the conversion's own threads are
        // done is the scheduler's choice: on a busy machine the largest input
        // is converted again until one has.
        for (int Run = 4; Helped == 0 && Size == 3'000'000 && Run < 200 && !HasFailure(); ++Run)
            ConvertHelped(Expected, Size, Run);
    }
    EXPECT_GT(Helped, 0) << "no helper ever got to read a band";
}
