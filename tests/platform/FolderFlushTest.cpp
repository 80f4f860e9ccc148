// Whether a new name lasts a power failure cannot be watched, so this test
// program puts its own fsync() in front of the system's and records which
// folders were flushed, and when: a single commit and a group commit.

#include "TestSupport.h"

#include "batch/GroupCommit.h"
#include "platform/SafeFile.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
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

ino_t InodeOf(const std::string& Name)
{
    struct stat Status { };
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

} // namespace

extern "C" int fsync(int Handle)
{
    using TFsync = int (*)(int);
    static const auto Real = reinterpret_cast<TFsync>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat Status { };
    if (::fstat(Handle, &Status) == 0 && S_ISDIR(Status.st_mode)) {
        std::lock_guard Lock(Guard);
        ++FolderFlushes[Status.st_ino];
        if (!Watched.empty() && fs::exists(Watched) && fs::file_size(Watched) == 3)
            FlushedBeforeRename = true;
    }
    return Real(Handle);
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

// Committed together, the files flush each of their folders once.
TEST(FolderFlush, CommittedTogetherEachFolderIsFlushedOnce)
{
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
    TReplacedFiles Replaced;
    for (const std::exception_ptr& Failure : CommitTogether(Group, Replaced))
        EXPECT_FALSE(Failure);
    EXPECT_EQ(FlushesOf(Folder.Path() / "a"), 1);
    EXPECT_EQ(FlushesOf(Folder.Path() / "b"), 1);
    for (const char* Name : { "a/0", "a/2", "b/1" })
        EXPECT_TRUE(ReadBytes(Folder.File(Name)) == (TBytes { 'n', 'e', 'w' })) << Name;
}
