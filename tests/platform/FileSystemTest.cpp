// What a file system does cannot always be watched or chosen, so this test
// program puts its own fsync(), open(), openat() and strdup() in front of
// the system's: fsync records which folders were flushed, and when, and can
// fail a folder's flush; open can refuse unnamed temporary files, as some
// file systems do; strdup can fail for the names of temporaries, as when
// memory is short.

#include "ChildProcess.h"
#include "TestSupport.h"

#include "batch/internal/GroupCommit.h"
#include "platform/Errors.h"
#include "platform/SafeFile.h"
#include "platform/Temporaries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

std::mutex Guard;
// Flushes of each folder, by inode.
std::map<ino_t, int> FolderFlushes;
// Whether the folder was flushed while a name in it was still a temporary's.
bool FlushedBeforeRename = false;
std::string Watched;
// Whether open() refuses O_TMPFILE.
std::atomic<bool> NoUnnamedFiles = false;
// The errno a folder's fsync fails with, or 0.
std::atomic<int> FolderFlushError = 0;
// Whether strdup() fails for a temporary's name.
std::atomic<bool> NoMemoryForNames = false;
// Flushes of regular files with fdatasync, each before the file had a name.
std::atomic<int> DataFlushes = 0;
std::atomic<int> NamedBeforeFlush = 0;

ino_t InodeOf(const std::string& Name)
{
    struct stat Status = {};
    return ::stat(Name.c_str(), &Status) == 0 ? Status.st_ino : 0;
}

void ResetFlushes(const std::string& Target)
{
    std::lock_guard Lock(Guard);
    FolderFlushes.clear();
    FlushedBeforeRename = false;
    Watched = Target;
}

int FlushesOf(const fs::path& Folder)
{
    std::lock_guard Lock(Guard);
    return FolderFlushes[InodeOf(Folder.string())];
}

// The mode an open's caller passed, when its flags say there is one.
mode_t ModeOf(int Flags, va_list Arguments)
{
    return Flags & (O_CREAT | O_TMPFILE) ? static_cast<mode_t>(va_arg(Arguments, unsigned)) : 0;
}

} // namespace

extern "C" int openat(int Folder, const char* Name, int Flags, ...)
{
    using TOpenAt = int (*)(int, const char*, int, ...);
    static const auto Real = reinterpret_cast<TOpenAt>(::dlsym(RTLD_NEXT, "openat"));
    va_list Arguments;
    va_start(Arguments, Flags);
    const mode_t Mode = ModeOf(Flags, Arguments);
    va_end(Arguments);
    if ((Flags & O_TMPFILE) == O_TMPFILE && NoUnnamedFiles) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return Real(Folder, Name, Flags, Mode);
}

extern "C" int open(const char* Name, int Flags, ...)
{
    va_list Arguments;
    va_start(Arguments, Flags);
    const mode_t Mode = ModeOf(Flags, Arguments);
    va_end(Arguments);
    return openat(AT_FDCWD, Name, Flags, Mode);
}

extern "C" int fsync(int Handle)
{
    using TFsync = int (*)(int);
    static const auto Real = reinterpret_cast<TFsync>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat Status = {};
    if (::fstat(Handle, &Status) == 0 && S_ISDIR(Status.st_mode)) {
        std::lock_guard Lock(Guard);
        ++FolderFlushes[Status.st_ino];
        if (!Watched.empty() && fs::exists(Watched) && fs::file_size(Watched) == 3)
            FlushedBeforeRename = true;
        if (const int Error = FolderFlushError.load()) {
            errno = Error;
            return -1;
        }
    }
    return Real(Handle);
}

extern "C" int fdatasync(int Handle)
{
    using TFdatasync = int (*)(int);
    static const auto Real = reinterpret_cast<TFdatasync>(::dlsym(RTLD_NEXT, "fdatasync"));
    struct stat Status = {};
    if (::fstat(Handle, &Status) == 0 && S_ISREG(Status.st_mode)) {
        ++DataFlushes;
        NamedBeforeFlush += Status.st_nlink > 0;
    }
    return Real(Handle);
}

extern "C" char* strdup(const char* Text) noexcept
{
    using TStrdup = char* (*)(const char*);
    static const auto Real = reinterpret_cast<TStrdup>(::dlsym(RTLD_NEXT, "strdup"));
    if (NoMemoryForNames && std::strstr(Text, ".dravik-")) {
        errno = ENOMEM;
        return nullptr;
    }
    return Real(Text);
}

// A commit flushes the target's folder once the new name is in place, for
// a new target and for one replaced.
TEST(FolderFlush, CommitFlushesTheFolderAfterTheRename)
{
    for (const bool Existing : { false, true }) {
        SCOPED_TRACE(Existing ? "existing" : "new");
        TTempFolder Folder;
        fs::create_directory(Folder.Path() / "sub");
        const std::string Name = Folder.File("sub/out.jpg");
        if (Existing)
            WriteBytes(Name, { 'o', 'l', 'd' });
        ResetFlushes(Name);
        WriteFileReplacing(Name, "new picture", 11);
        EXPECT_EQ(FlushesOf(Folder.Path() / "sub"), 1);
        EXPECT_EQ(FlushesOf(Folder.Path()), 0);
        EXPECT_FALSE(FlushedBeforeRename);
    }
}

// Committed together, the files flush each of their folders once, whether
// their data is flushed with the file system or file by file; file by
// file, each is flushed before it gets its name.
TEST(FolderFlush, CommittedTogetherEachFolderIsFlushedOnce)
{
    for (const TFlushWay Way : { TFlushWay::FileSystem, TFlushWay::EachFile }) {
        SCOPED_TRACE(Way == TFlushWay::EachFile ? "each file" : "file system");
        TTempFolder Folder;
        std::vector<std::unique_ptr<TReplacingFile>> Files;
        std::vector<TReplacingFile*> Group;
        for (const char* Sub : { "a", "b" }) {
            fs::create_directory(Folder.Path() / Sub);
            for (int Index = 0; Index < 3; ++Index) {
                Files.push_back(
                    std::make_unique<TReplacingFile>(Folder.File(std::string(Sub) + "/" + std::to_string(Index))));
                Files.back()->Write("new", 3);
                Group.push_back(Files.back().get());
            }
        }
        ResetFlushes("");
        DataFlushes = 0;
        NamedBeforeFlush = 0;
        TReplacedFiles Replaced;
        for (const std::exception_ptr& Failure : CommitTogether(Group, Replaced, Way))
            EXPECT_FALSE(Failure);
        EXPECT_EQ(FlushesOf(Folder.Path() / "a"), 1);
        EXPECT_EQ(FlushesOf(Folder.Path() / "b"), 1);
        EXPECT_EQ(DataFlushes, Way == TFlushWay::EachFile ? 6 : 0);
        EXPECT_EQ(NamedBeforeFlush, 0);
        for (const char* Name : { "a/0", "a/2", "b/1" })
            EXPECT_TRUE(ReadBytes(Folder.File(Name)) == (TBytes { 'n', 'e', 'w' })) << Name;
    }
}

// A folder whose flush fails once the target is replaced fails the commit,
// and the message says the file was replaced but may not be on disk yet;
// alone and committed together, for a new target and an existing one.
TEST(FolderFlush, AFailedFlushAfterTheRenameSaysTheFileWasReplaced)
{
    for (const bool Together : { false, true }) {
        for (const bool Existing : { false, true }) {
            SCOPED_TRACE(std::string(Together ? "together" : "alone") + (Existing ? " existing" : " new"));
            TTempFolder Folder;
            const std::string Name = Folder.File("out.jpg");
            if (Existing)
                WriteBytes(Name, { 'o', 'l', 'd' });
            std::string Message;
            {
                TReplacingFile File(Name);
                TReplacingFile Other(Folder.File("other.jpg"));
                File.Write("new", 3);
                Other.Write("new", 3);
                FolderFlushError = EIO;
                try {
                    TReplacedFiles Replaced;
                    if (!Together)
                        File.Commit();
                    else if (const std::exception_ptr Failure = CommitTogether({ &File, &Other }, Replaced)[0])
                        std::rethrow_exception(Failure);
                } catch (const EWriteError& Error) {
                    Message = Error.Message();
                }
                FolderFlushError = 0;
            }
            fs::remove(Folder.File("other.jpg"));
            const std::string Done = Existing ? "It was replaced" : "It was created";
            EXPECT_EQ(Message,
                FileErrorMessage(WriteErrorFormat, Name, Done + ", but may not be on disk yet: " + SystemReason(EIO)));
            EXPECT_TRUE(ReadBytes(Name) == (TBytes { 'n', 'e', 'w' }));
            EXPECT_EQ(Folder.Names(), std::vector<std::string> { "out.jpg" });
        }
    }
}

namespace {

// Refuses unnamed temporaries while it lives.
struct TNamedTemporariesOnly {
    TNamedTemporariesOnly() { NoUnnamedFiles = true; }
    ~TNamedTemporariesOnly() { NoUnnamedFiles = false; }
};

} // namespace

// Without unnamed files the temporary is named plainly and briefly, whatever
// the target's name, and is gone after the commit or without one.
TEST(NamedTemporaries, AreShortPlainAndRemoved)
{
    const TNamedTemporariesOnly Named;
    for (const std::string& Name : { std::string("out.jpg"), std::string(255, 'n') }) {
        for (const bool Existing : { false, true }) {
            SCOPED_TRACE(std::to_string(Name.size()) + (Existing ? " existing" : " new"));
            TTempFolder Folder;
            if (Existing)
                WriteBytes(Folder.File(Name), { 'o', 'l', 'd' });
            {
                TReplacingFile Dropped(Folder.File(Name));
                Dropped.Write("lost", 4);
            }
            TReplacingFile File(Folder.File(Name));
            File.Write("new", 3);
            std::vector<std::string> Names = Folder.Names();
            ASSERT_EQ(Names.size(), Existing ? 2u : 1u);
            EXPECT_TRUE(Names[0].rfind(".dravik-", 0) == 0 && Names[0].size() == 18 && Names[0].ends_with(".tmp"))
                << Names[0];
            File.Commit();
            EXPECT_EQ(Folder.Names(), std::vector<std::string> { Name });
            EXPECT_TRUE(ReadBytes(Folder.File(Name)) == (TBytes { 'n', 'e', 'w' }));
        }
    }
}

// A temporary that cannot be listed for the signals to remove is not made:
// the file is not created, or not committed, and nothing is left.
TEST(NamedTemporaries, OneThatCannotBeListedIsRemovedAtOnce)
{
    for (const bool Unnamed : { false, true }) {
        SCOPED_TRACE(Unnamed ? "unnamed, then linked to a temporary name" : "named");
        NoUnnamedFiles = !Unnamed;
        TTempFolder Folder;
        const std::string Name = Folder.File("out.jpg");
        WriteBytes(Name, { 'o', 'l', 'd' });
        NoMemoryForNames = true;
        try {
            TReplacingFile File(Name);
            File.Write("new", 3);
            File.Commit();
            ADD_FAILURE() << "the file was replaced";
        } catch (const EFCreateError& Error) {
            EXPECT_EQ(Error.Message(), FileErrorMessage(CreateErrorFormat, Name, SystemReason(ENOMEM)));
        }
        NoMemoryForNames = false;
        NoUnnamedFiles = false;
        EXPECT_EQ(Folder.Names(), std::vector<std::string> { "out.jpg" });
        EXPECT_TRUE(ReadBytes(Name) == (TBytes { 'o', 'l', 'd' }));
    }
}

// A signal while a named temporary exists removes it before the process
// ends as the signal does.
TEST(NamedTemporaries, ASignalRemovesThem)
{
    for (const int Signal : { SIGINT, SIGTERM, SIGHUP, SIGPIPE }) {
        SCOPED_TRACE(Signal);
        TTempFolder Folder;
        const int Status = WaitStatusOf([&] {
            NoUnnamedFiles = true;
            RemoveTemporariesOnSignals();
            TReplacingFile File(Folder.File("out.jpg"));
            File.Write("partial", 7);
            ::kill(::getpid(), Signal);
            return 0;
        });
        EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Signal) << Status;
        EXPECT_TRUE(Folder.Names().empty());
    }
}
