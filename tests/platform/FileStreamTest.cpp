// Streams at their edges: who may read a file at once, which file a stream
// reads under every name, changes while it is read, and files whose size
// the system does not know: pipes named as files, procfs and sysfs.

#include "TestSupport.h"

#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

const TBytes Old(500, 0x11);

} // namespace

// A shared reader takes no lock, so that no lock of another user's holds it
// up; an exclusive open, the window's, excludes every program that locks.
TEST(FileStream, SharedReadersTakeNoLockAndTheExclusiveOpenExcludesLockers)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("song.mp3");
    WriteBytes(Name, Old);
    const std::string InUse = FileErrorMessage(OpenErrorFormat, Name, "The file is in use by another program");
    struct TCase {
        int Held;
        TFileSharing Sharing;
        bool Opens;
    };
    const TCase Cases[] = {
        { LOCK_SH, TFileSharing::Everyone, true },
        { LOCK_EX, TFileSharing::Everyone, true },
        { LOCK_SH, TFileSharing::None, false },
        { LOCK_EX, TFileSharing::None, false },
        { LOCK_UN, TFileSharing::Everyone, true },
        { LOCK_UN, TFileSharing::None, true },
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::to_string(Case.Held) + (Case.Sharing == TFileSharing::None ? " exclusive" : " shared"));
        // Another open of the file: flock's locks belong to the open, not the process.
        const int Holder = ::open(Name.c_str(), O_RDONLY);
        ASSERT_EQ(::flock(Holder, Case.Held | LOCK_NB), 0);
        try {
            TFileStream Stream(Name, Case.Sharing);
            EXPECT_TRUE(Case.Opens);
            EXPECT_EQ(Stream.Size(), static_cast<int64_t>(Old.size()));
        } catch (const EFOpenError& Error) {
            EXPECT_FALSE(Case.Opens);
            EXPECT_EQ(Error.Message(), InUse);
        }
        ::close(Holder);
    }
    TFileStream First(Name, TFileSharing::Everyone);
    TFileStream Second(Name, TFileSharing::Everyone);
    TFileStream Exclusive(Name, TFileSharing::None);
    EXPECT_THROW(TFileStream(Name, TFileSharing::None), EFOpenError);
    TFileStream Third(Name, TFileSharing::Everyone);
}

TEST(FileStream, KnowsItsOwnFileUnderEveryName)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("input.bin");
    WriteBytes(Name, Old);
    WriteBytes(Folder.File("other.bin"), Old);
    fs::create_symlink("input.bin", Folder.File("link.bin"));
    fs::create_hard_link(Name, Folder.File("hard.bin"));
    fs::create_directory(Folder.Path() / "sub");
    const TFileStream Stream(Name, TFileSharing::Everyone);
    const std::pair<std::string, bool> Cases[] = {
        { Name, true },
        { Folder.File("sub/../input.bin"), true },
        { Folder.File("link.bin"), true },
        { Folder.File("hard.bin"), true },
        { Folder.File("other.bin"), false },
        { Folder.File("missing.bin"), false },
    };
    for (const auto& [Other, Same] : Cases)
        EXPECT_EQ(Stream.IsFile(Other), Same) << Other;
}

// A file written to, cut short or touched while it is read is noticed.
TEST(FileStream, NoticesAChangeWhileItIsRead)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("input.bin");
    struct TCase {
        const char* Name;
        void (*Change)(const std::string&);
    };
    const TCase Cases[] = {
        { "unchanged", [](const std::string&) {} },
        { "appended", [](const std::string& File) { fs::resize_file(File, Old.size() + 1); } },
        { "cut short", [](const std::string& File) { fs::resize_file(File, 10); } },
        { "rewritten in place",
            [](const std::string& File) {
                const timespec Times[2] = { { 0, UTIME_OMIT }, { 12345, 678 } };
                ::utimensat(AT_FDCWD, File.c_str(), Times, 0);
            } },
        { "rewritten in place, its times put back",
            [](const std::string& File) {
                struct stat Before = {};
                ::stat(File.c_str(), &Before);
                const int Handle = ::open(File.c_str(), O_WRONLY);
                (void)!::pwrite(Handle, "x", 1, 0);
                ::close(Handle);
                const timespec Times[2] = { Before.st_atim, Before.st_mtim };
                ::utimensat(AT_FDCWD, File.c_str(), Times, 0);
            } },
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        WriteBytes(Name, Old);
        const TFileStream Stream(Name, TFileSharing::Everyone);
        Case.Change(Name);
        if (std::string(Case.Name) == "unchanged") {
            EXPECT_NO_THROW(Stream.CheckUnchanged());
            continue;
        }
        try {
            Stream.CheckUnchanged();
            ADD_FAILURE() << "no change seen";
        } catch (const EReadError& Error) {
            EXPECT_EQ(Error.Message(), FileErrorMessage(ReadErrorFormat, Name, ChangedWhileReadText));
        }
    }
}

// A mapped file cut short under its reader: the pages past its new end read
// as zeros instead of ending the process, and every later look at the
// stream says the file changed, in the words a change is reported with.
TEST(FileStream, AFileTruncatedWhileMappedIsAChangeNotACrash)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("input.bin");
    WriteBytes(Name, RandomBytes(1'000'000, 8));
    const TFileStream Stream(Name, TFileSharing::Everyone);
    ASSERT_NE(Stream.MappedBytes(), nullptr);
    EXPECT_NO_THROW(Stream.ThrowIfTruncated());
    fs::resize_file(Name, 5000);
    const volatile uint8_t* Mapped = Stream.MappedBytes();
    EXPECT_EQ(Mapped[999'999], 0);
    EXPECT_EQ(Mapped[500'000], 0);
    const std::string Expected = FileErrorMessage(ReadErrorFormat, Name, ChangedWhileReadText);
    for (const auto& Look : { +[](const TFileStream& Read) { Read.ThrowIfTruncated(); },
             +[](const TFileStream& Read) {
                 uint8_t Byte = 0;
                 Read.ReadAt(0, &Byte, 1);
             },
             +[](const TFileStream& Read) { Read.CheckUnchanged(); } }) {
        try {
            Look(Stream);
            ADD_FAILURE() << "the truncation went unseen";
        } catch (const EReadError& Error) {
            EXPECT_EQ(Error.Message(), Expected);
        }
    }
}

// Only the pages of the files the streams map are taken over: any other bus
// error still ends the process as it did (a sanitizer, where one runs,
// reports it first).
TEST(FileStreamDeathTest, ABusErrorElsewhereStillEndsTheProcess)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("other.bin");
    WriteBytes(Name, RandomBytes(100'000, 2));
    WriteBytes(Folder.File("input.bin"), RandomBytes(100'000, 3));
    const TFileStream Stream(Folder.File("input.bin"), TFileSharing::Everyone);
    ASSERT_NE(Stream.MappedBytes(), nullptr);
    const auto Touch = [&Name] {
        const int Handle = ::open(Name.c_str(), O_RDONLY);
        void* Mapped = ::mmap(nullptr, 100'000, PROT_READ, MAP_SHARED, Handle, 0);
        fs::resize_file(Name, 0);
        std::printf("%d\n", static_cast<const volatile uint8_t*>(Mapped)[50'000]);
        std::_Exit(0);
    };
    const auto Ended = [](int Status) {
        return WIFSIGNALED(Status) ? WTERMSIG(Status) == SIGBUS : WIFEXITED(Status) && WEXITSTATUS(Status) != 0;
    };
    EXPECT_EXIT(Touch(), Ended, "");
}

// What reading a name to its end gives: a FIFO and a pipe named through
// /dev/fd are copied first when asked for, and refused otherwise; files of
// procfs and sysfs, whose sizes are made up, are read to their end.
TEST(FileStream, FilesWithoutAKnownSizeAreReadToTheirEnd)
{
    TTempFolder Folder;
    const TBytes Bytes = RandomBytes(300'000, 9);
    const std::string Fifo = Folder.File("fifo");
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    for (const TPipeInput Pipes : { TPipeInput::Copied, TPipeInput::Refused }) {
        SCOPED_TRACE(Pipes == TPipeInput::Copied ? "copied" : "refused");
        int Feed[2] = { -1, -1 };
        ASSERT_EQ(::pipe(Feed), 0);
        // The writer comes after the open, as a shell's producer may. A
        // refused FIFO gets none: the refusing open may let its open through
        // and then close, and its writes would end the test with SIGPIPE.
        std::thread Writer([&] {
            if (Pipes == TPipeInput::Copied) {
                const int Handle = ::open(Fifo.c_str(), O_WRONLY);
                (void)!::write(Handle, Bytes.data(), Bytes.size());
                ::close(Handle);
            }
            (void)!::write(Feed[1], Bytes.data(), 1000);
            ::close(Feed[1]);
        });
        for (const std::string& Name : { Fifo, "/dev/fd/" + std::to_string(Feed[0]) }) {
            SCOPED_TRACE(Name);
            try {
                TFileStream Stream(Name, TFileSharing::Everyone, Pipes, 1 << 20);
                EXPECT_EQ(Pipes, TPipeInput::Copied);
                TBytes Read(Bytes.size());
                Read.resize(Stream.ReadAt(0, Read.data(), Read.size()));
                EXPECT_EQ(Read, TBytes(Bytes.begin(), Bytes.begin() + Stream.Size()));
                EXPECT_EQ(Stream.Size(), Name == Fifo ? 300'000 : 1000);
                EXPECT_TRUE(Stream.IsFile(Name));
                EXPECT_NO_THROW(Stream.CheckUnchanged());
            } catch (const EFOpenError& Error) {
                EXPECT_EQ(Pipes, TPipeInput::Refused);
                EXPECT_EQ(Error.Message(),
                    FileErrorMessage(OpenErrorFormat, FullPath(Name), "It is a pipe, not a regular file"));
            }
        }
        Writer.join();
        ::close(Feed[0]);
    }
    // Not /proc/self/cmdline: qemu-user makes up its own for the program it
    // runs when the name is opened whole, but not when it is opened a part at
    // a time.
    for (const char* Name : { "/proc/version", "/proc/self/environ", "/sys/devices/system/cpu/online" }) {
        SCOPED_TRACE(Name);
        if (!fs::exists(Name))
            continue;
        const TBytes Expected = ReadBytes(Name);
        TFileStream Stream(Name);
        TBytes Read(Expected.size() + 10);
        Read.resize(Stream.ReadAt(0, Read.data(), Read.size()));
        EXPECT_FALSE(Expected.empty());
        EXPECT_EQ(Read, Expected);
    }
    WriteBytes(Folder.File("empty"), {});
    EXPECT_EQ(TFileStream(Folder.File("empty")).Size(), 0);
}

// A pipe longer than the limit is copied no further than a little past it.
TEST(FileStream, ACopyStopsPastItsLimit)
{
    // The writer stops at the broken pipe, not by its signal.
    const auto Previous = std::signal(SIGPIPE, SIG_IGN);
    int Feed[2] = { -1, -1 };
    ASSERT_EQ(::pipe(Feed), 0);
    std::thread Writer([&] {
        const TBytes Block(1 << 16, 1);
        while (::write(Feed[1], Block.data(), Block.size()) > 0) { }
    });
    {
        const TFileStream Stream(
            "/dev/fd/" + std::to_string(Feed[0]), TFileSharing::Everyone, TPipeInput::Copied, 100'000);
        EXPECT_GT(Stream.Size(), 100'000);
        EXPECT_LT(Stream.Size(), 300'000);
    }
    ::close(Feed[0]);
    Writer.join();
    ::close(Feed[1]);
    std::signal(SIGPIPE, Previous);
}
