/*
 * Makes the operating system itself refuse a save and checks what is left behind. The tests set up
 * a real fault (a missing or locked folder, a full disk, a size limit, odd links), save through
 * SaveBitmapAsJpeg or TReplacingFile, then compare the error with the expected one. Most then
 * check that the old file is intact and that no extra file lies beside it. Some change state of
 * the whole process, such as the umask, the current folder or the file size limit, and must put it
 * back before they end.
 */
#include "TestSupport.h"

#include "convert/Conversion.h"
#include "export/JpegExport.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/SafeFile.h"
#include "platform/Targets.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// A mosaic whose JPEG is some tens of kilobytes.
TBitmap SomeMosaic()
{
    TTempFolder Folder;
    WriteBytes(Folder.File("input"), RandomBytes(300'000, 11));
    return MosaicOf(Folder.File("input"));
}

// No JPEG starts with 0x5A, so comparing against these bytes shows a target that was truncated,
// partly overwritten or replaced.
const TBytes OldContent(777, 0x5A);

// The name goes through FullPath because messages carry the absolute path, even where the save was
// given a relative one.
std::string Expected(const char* Format, const std::string& FileName, int Error)
{
    return FileErrorMessage(Format, FullPath(FileName), SystemReason(Error));
}

// Saves and expects an error of type TError with exactly Message.
template <typename TError>
void ExpectSaveFails(const TBitmap& Bitmap, const std::string& FileName, const std::string& Message)
{
    // Only TError is caught. An exception of another type leaves the test body, and the test
    // framework reports it as a failure.
    try {
        SaveBitmapAsJpeg(Bitmap, FileName);
        ADD_FAILURE() << "saving to " << FileName << " reported success";
    } catch (const TError& Error) {
        EXPECT_EQ(Error.Message(), Message);
    }
}

// A small tmpfs mounted over a folder for the life of the object; mounting
// needs privileges a test run may not have.
class TMount {
public:
    // A refused mount does not throw. It only leaves Mounted false, so a test must look at Mounted
    // before it relies on the disk.
    TMount(const fs::path& Folder, const std::string& Options)
        : Where(Folder)
    {
        Mounted = ::mount("tmpfs", Where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, Options.c_str()) == 0;
    }
    // Tests declare the mount after their TTempFolder, so it is destroyed first and the folder is
    // no longer a mount point when its own turn comes. MNT_DETACH lets the unmount succeed even
    // while a file on it is still open.
    ~TMount()
    {
        if (Mounted)
            ::umount2(Where.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    TMount(const TMount&) = delete;
    TMount& operator=(const TMount&) = delete;

    // Changes the flags of the existing mount and keeps its files. A remount replaces the flags,
    // so the two given at mounting are repeated.
    bool Remount(unsigned long Flags)
    {
        return ::mount(nullptr, Where.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV | Flags, nullptr) == 0;
    }

    bool Mounted = false;

private:
    fs::path Where;
};

} // namespace

TEST(WriteFaults, MissingFolder)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("missing/out.jpg");
    ExpectSaveFails<EFCreateError>(SomeMosaic(), Name, Expected(CreateErrorFormat, Name, ENOENT));
    EXPECT_TRUE(Folder.Names().empty());
}

TEST(WriteFaults, TargetIsAFolder)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("picture.jpg");
    fs::create_directory(Name);
    // A file inside shows whether the folder was emptied or replaced, which a check of its name
    // alone would miss.
    WriteBytes(Folder.File("picture.jpg/inside"), OldContent);
    ExpectSaveFails<EFCreateError>(SomeMosaic(), Name, Expected(CreateErrorFormat, Name, EISDIR));
    EXPECT_TRUE(fs::is_directory(Name));
    EXPECT_EQ(ReadBytes(Folder.File("picture.jpg/inside")), OldContent);
    EXPECT_EQ(Folder.Names(), std::vector<std::string> { "picture.jpg" });
}

TEST(WriteFaults, ReadOnlyFolder)
{
    TTempFolder Folder;
    const fs::path Sub = Folder.Path() / "locked";
    fs::create_directory(Sub);
    const std::string Name = (Sub / "out.jpg").string();
    int Error = EACCES;
    std::unique_ptr<TMount> Mount;
    if (::geteuid() == 0) {
        // Root writes through folder permissions; a read-only mount stops it.
        Mount = std::make_unique<TMount>(Sub, "size=1m");
        if (!Mount->Mounted)
            GTEST_SKIP() << "running as root and cannot mount a read-only tmpfs";
        // Written after mounting, since a mount hides what the folder held before, and ahead of
        // the remount, which refuses further writes.
        WriteBytes(Name, OldContent);
        ASSERT_TRUE(Mount->Remount(MS_RDONLY));
        Error = EROFS;
    } else {
        WriteBytes(Name, OldContent);
        // The file itself stays writable, so a save that merely opened it in place would succeed
        // and fail this test. Read and execute remain so that the checks below can list the folder
        // and open the file.
        fs::permissions(Sub, fs::perms::owner_read | fs::perms::owner_exec);
    }
    ExpectSaveFails<EFCreateError>(SomeMosaic(), Name, Expected(CreateErrorFormat, Name, Error));
    EXPECT_EQ(ReadBytes(Name), OldContent);
    EXPECT_EQ(NamesIn(Sub), std::vector<std::string> { "out.jpg" });
}

TEST(WriteFaults, FullDisk)
{
    TTempFolder Folder;
    const fs::path Disk = Folder.Path() / "disk";
    fs::create_directory(Disk);
    // Large enough for the old file and the finished JPEG together once the filler is gone, yet
    // quick to fill.
    TMount Mount(Disk, "size=256k");
    if (!Mount.Mounted)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    const std::string Name = (Disk / "out.jpg").string();
    WriteBytes(Name, OldContent);

    // Fill the disk to the last byte.
    const std::string Filler = (Disk / "filler").string();
    {
        const int Handle = ::open(Filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(Handle, 0);
        const TBytes Block(4096, 1);
        while (::write(Handle, Block.data(), Block.size()) > 0) { }
        // A refused block of 4096 bytes does not prove that nothing fits, so single bytes take up
        // whatever is left.
        while (::write(Handle, Block.data(), 1) > 0) { }
        ::close(Handle);
    }
    const TBitmap Mosaic = SomeMosaic();
    // EWriteError, not EFCreateError: an empty file can still be created on the full disk, and it
    // is the bytes that are refused.
    ExpectSaveFails<EWriteError>(Mosaic, Name, Expected(WriteErrorFormat, Name, ENOSPC));
    EXPECT_EQ(ReadBytes(Name), OldContent);
    EXPECT_EQ(NamesIn(Disk), (std::vector<std::string> { "filler", "out.jpg" }));

    // With room again the same save succeeds.
    fs::remove(Filler);
    SaveBitmapAsJpeg(Mosaic, Name);
    EXPECT_EQ(ReadBytes(Name), JpegOf(Mosaic));
}

// A file size limit makes the system write only part of the bytes and then
// refuse the rest: a short write, on any file system and without privileges.
TEST(WriteFaults, ShortWrite)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("out.jpg");
    WriteBytes(Name, OldContent);
    const TBitmap Mosaic = SomeMosaic();
    // A JPEG within the limit set below would be written whole, and the test would prove nothing.
    ASSERT_GT(JpegOf(Mosaic).size(), 4000u);

    rlimit Saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &Saved), 0);
    // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails with
    // EFBIG instead.
    const auto SavedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit Small = Saved;
    // Only the soft limit is lowered. The hard one stays, so the old value can be restored without
    // privileges.
    Small.rlim_cur = 4000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &Small), 0);
    std::string Message;
    bool Failed = false;
    // The outcome is only noted here and checked after the limit is lifted, because the limit
    // would also apply to a file the test framework writes its report to.
    try {
        SaveBitmapAsJpeg(Mosaic, Name);
    } catch (const EWriteError& Error) {
        Failed = true;
        Message = Error.Message();
    }
    ::setrlimit(RLIMIT_FSIZE, &Saved);
    // Restored after the limit, so that the signal stays ignored for as long as the limit is low.
    std::signal(SIGXFSZ, SavedSignal);

    EXPECT_TRUE(Failed) << "a short write was reported as success";
    EXPECT_EQ(Message, Expected(WriteErrorFormat, Name, EFBIG));
    EXPECT_EQ(ReadBytes(Name), OldContent);
    EXPECT_EQ(Folder.Names(), std::vector<std::string> { "out.jpg" });
}

TEST(WriteFaults, ReplacingKeepsPermissionsAndAsksNothing)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("out.jpg");
    // Longer than the new JPEG, so a tail left over from the old content would show in the
    // comparison.
    WriteBytes(Name, TBytes(200'000, 7));
    // Mode 0640 differs from the 0644 that a new file gets under the common umask 022, so kept
    // permissions can be told from fresh ones.
    fs::permissions(Name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const TBitmap Mosaic = SomeMosaic();
    SaveBitmapAsJpeg(Mosaic, Name);
    EXPECT_EQ(ReadBytes(Name), JpegOf(Mosaic));
    EXPECT_EQ(fs::status(Name).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Folder.Names(), std::vector<std::string> { "out.jpg" });
}

TEST(WriteFaults, NewFileFollowsTheUmask)
{
    TTempFolder Folder;
    // With this umask a file requested as 0666 becomes 0640: 027 takes write from the group and
    // everything from others.
    const mode_t Saved = ::umask(027);
    SaveBitmapAsJpeg(SomeMosaic(), Folder.File("new.jpg"));
    ::umask(Saved);
    EXPECT_EQ(fs::status(Folder.File("new.jpg")).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(WriteFaults, SymbolicLinkIsFollowed)
{
    TTempFolder Folder;
    fs::create_directory(Folder.Path() / "pictures");
    const std::string Real = Folder.File("pictures/real.jpg");
    WriteBytes(Real, OldContent);
    // A relative link target is resolved from the link's own folder, not from the current one.
    fs::create_symlink("pictures/real.jpg", Folder.Path() / "link.jpg");
    // As cp does, nothing is written through a link to a file that does not
    // exist: the file would be made where the link's owner chose.
    fs::create_symlink("pictures/new.jpg", Folder.Path() / "dangling.jpg");

    const TBitmap Mosaic = SomeMosaic();
    SaveBitmapAsJpeg(Mosaic, Folder.File("link.jpg"));
    // This refusal has a text of its own instead of a system reason, so the message is built
    // without Expected.
    ExpectSaveFails<EFCreateError>(Mosaic, Folder.File("dangling.jpg"),
        FileErrorMessage(CreateErrorFormat, Folder.File("dangling.jpg"), DanglingLinkText));

    EXPECT_TRUE(fs::is_symlink(Folder.Path() / "link.jpg"));
    EXPECT_EQ(fs::read_symlink(Folder.Path() / "link.jpg"), "pictures/real.jpg");
    EXPECT_TRUE(fs::is_symlink(Folder.Path() / "dangling.jpg"));
    EXPECT_EQ(ReadBytes(Real), JpegOf(Mosaic));
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "dangling.jpg", "link.jpg", "pictures" }));
    // The absence of new.jpg shows that the refused save created nothing at the place the dangling
    // link names.
    EXPECT_EQ(NamesIn(Folder.Path() / "pictures"), (std::vector<std::string> { "real.jpg" }));
}

TEST(WriteFaults, RelativeNameInTheCurrentFolder)
{
    TTempFolder Folder;
    const fs::path Saved = fs::current_path();
    fs::current_path(Folder.Path());
    const TBitmap Mosaic = SomeMosaic();
    // A name without any folder part must resolve to the current folder.
    SaveBitmapAsJpeg(Mosaic, "plain.jpg");
    ExpectSaveFails<EFCreateError>(
        Mosaic, "missing/x.jpg", Expected(CreateErrorFormat, Folder.File("missing/x.jpg"), ENOENT));
    fs::current_path(Saved);
    EXPECT_EQ(ReadBytes(Folder.File("plain.jpg")), JpegOf(Mosaic));
}

// A loop of links cannot be followed: the save fails and the links stay.
TEST(WriteFaults, SymbolicLinkLoop)
{
    TTempFolder Folder;
    fs::create_symlink("second.jpg", Folder.Path() / "first.jpg");
    fs::create_symlink("first.jpg", Folder.Path() / "second.jpg");
    const std::string Name = Folder.File("first.jpg");
    // Each link names the other, so resolving the path never reaches a file and the system gives
    // ELOOP.
    ExpectSaveFails<EFCreateError>(SomeMosaic(), Name, Expected(CreateErrorFormat, Name, ELOOP));
    EXPECT_TRUE(fs::is_symlink(Name));
    EXPECT_EQ(fs::read_symlink(Name), "second.jpg");
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "first.jpg", "second.jpg" }));
}

// A target that cannot be created or written carries the system's errno.
TEST(WriteFaults, TheSystemsErrnoIsCarried)
{
    TTempFolder Folder;
    try {
        // The constructor alone must throw here; no byte has been written yet.
        TReplacingFile File(Folder.File("nowhere/out.jpg"));
        ADD_FAILURE() << "a file was created in a missing folder";
    } catch (const EFCreateError& Error) {
        EXPECT_EQ(Error.ErrorNumber(), ENOENT) << Error.Message();
    }
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    // This device can be opened, but every write to it fails with ENOSPC, which gives a full disk
    // without mounting one.
    TReplacingFile Full("/dev/full");
    const std::string Bytes(1 << 16, 'x');
    try {
        // The error may come from Write or from Commit; the test accepts either.
        Full.Write(Bytes.data(), Bytes.size());
        Full.Commit();
        ADD_FAILURE() << "/dev/full took the bytes";
    } catch (const EWriteError& Error) {
        EXPECT_EQ(Error.ErrorNumber(), ENOSPC) << Error.Message();
    }
}
