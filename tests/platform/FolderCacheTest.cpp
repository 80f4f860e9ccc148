// The folders a batch keeps: each walked once, a name in one of them looked
// at only in its last part, and the same answers as the whole walk gives.

#include "TestSupport.h"

#include "platform/FileStream.h"
#include "platform/FolderCache.h"
#include "platform/SafeFile.h"
#include "platform/Targets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

ino_t InodeOf(int Descriptor)
{
    struct stat Status = {};
    return ::fstat(Descriptor, &Status) == 0 ? Status.st_ino : 0;
}

} // namespace

// Where each kind of name leads, and its key, is what the whole walk says.
TEST(FolderCache, ResolvesAsTheWholeWalk)
{
    TTempFolder Folder;
    fs::create_directories(Folder.File("pics/sub"));
    WriteBytes(Folder.File("pics/old.jpg"), { 'o' });
    fs::create_symlink("old.jpg", Folder.File("pics/link.jpg"));
    fs::create_symlink("sub", Folder.File("pics/into"));
    fs::create_symlink("pics", Folder.File("alias"));
    TFolderCache Folders;
    const char* Names[] = { "pics/new.jpg", "pics/old.jpg", "pics/link.jpg", "pics/into/new.jpg", "alias/old.jpg",
        "alias/../pics/new.jpg", "missing/new.jpg", "pics/old.jpg/new.jpg", "pics", "pics/." };
    for (const char* Name : Names) {
        SCOPED_TRACE(Name);
        const std::string Path = Folder.File(Name);
        const TResolvedName Whole = ResolveName(Path, TResolveFor::Writing);
        const TResolvedName Kept = Folders.Resolve(Path, TResolveFor::Writing);
        EXPECT_EQ(Kept.Error, Whole.Error);
        EXPECT_EQ(Kept.Name, Whole.Name);
        EXPECT_EQ(Kept.FolderPath, Whole.FolderPath);
        if (!Whole.Error) {
            EXPECT_EQ(InodeOf(Kept.FolderHandle()), InodeOf(Whole.FolderHandle()));
        }
        EXPECT_EQ(Folders.TargetKey(Path), TargetKey(Path));
        EXPECT_EQ(Folders.FullPath(Name), fs::absolute(Name).lexically_normal().string());
    }
    EXPECT_EQ(Folders.Resolve("/dev/stdout", TResolveFor::Writing).Descriptor, 1);
    EXPECT_EQ(Folders.TargetKey("/proc/self/fd/2"), "fd:2");
}

// A folder is walked once: swapped for a link to another folder later, it
// is still the folder that was checked that names lead into, also names
// it did not hold at first; and reading, once it has walked there, opens
// there too.
TEST(FolderCache, KeepsTheFolderItChecked)
{
    TTempFolder Folder;
    fs::create_directory(Folder.File("pics"));
    fs::create_directory(Folder.File("vault"));
    WriteBytes(Folder.File("pics/in.bin"), { 1, 2, 3 });
    TFolderCache Folders;
    const TResolvedName First = Folders.Resolve(Folder.File("pics/a.jpg"), TResolveFor::Writing);
    ASSERT_GE(First.KeptFolder, 0);
    const auto Read = [&] {
        const TFileStream Stream(
            Folder.File("pics/in.bin"), TFileSharing::Everyone, TPipeInput::Refused, INT64_MAX, &Folders);
        return Stream.Size();
    };
    EXPECT_EQ(Read(), 3);
    fs::rename(Folder.File("pics"), Folder.File("checked"));
    fs::create_directory_symlink("vault", Folder.File("pics"));
    const TResolvedName Later = Folders.Resolve(Folder.File("pics/b.jpg"), TResolveFor::Writing);
    EXPECT_EQ(Later.KeptFolder, First.KeptFolder);
    {
        TReplacingFile File(Folder.File("pics/b.jpg"), TExisting::Replace, &Folders);
        File.Write("b", 1);
        File.Commit();
    }
    EXPECT_TRUE(fs::exists(Folder.File("checked/b.jpg")));
    EXPECT_TRUE(NamesIn(Folder.File("vault")).empty());
    EXPECT_EQ(Read(), 3);
}

// A name in a folder of /proc is walked whole each time: "self" there
// depends on who asks.
TEST(FolderCache, KeepsNoFolderOfProc)
{
    TFolderCache Folders;
    const TResolvedName Resolved = Folders.Resolve("/proc/self/status", TResolveFor::Reading);
    EXPECT_EQ(Resolved.KeptFolder, -1);
    const TFileStream Stream("/proc/self/status", TFileSharing::Everyone, TPipeInput::Refused, INT64_MAX, &Folders);
    EXPECT_GT(Stream.Size(), 0);
}
