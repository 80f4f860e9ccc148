// A read that fails in the middle of a PNG conversion: this program puts its
// own pread() in front of the system's and makes the chosen read of the input
// fail with EIO. Files are not mapped here, so that the input is read with
// pread().

// This program defines read() and pread() itself, which the C library's
// checked inline versions of them would clash with.
#undef _FORTIFY_SOURCE

#include "TestSupport.h"

#include "export/PngExport.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/MappedFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

std::atomic<ino_t> MarkedInode = 0;
std::atomic<int> ReadsLeft = INT_MAX;

bool FailsNow(int Handle)
{
    struct stat Status = {};
    if (MarkedInode == 0 || ::fstat(Handle, &Status) != 0 || Status.st_ino != MarkedInode)
        return false;
    return ReadsLeft-- <= 0;
}

using TPread = ssize_t (*)(int, void*, size_t, off_t);

ssize_t Forward(const char* Name, int Handle, void* Buffer, size_t Count, off_t Offset)
{
    if (FailsNow(Handle)) {
        errno = EIO;
        return -1;
    }
    return reinterpret_cast<TPread>(::dlsym(RTLD_NEXT, Name))(Handle, Buffer, Count, Offset);
}

} // namespace

extern "C" {
ssize_t pread(int Handle, void* Buffer, size_t Count, off_t Offset)
{
    return Forward("pread", Handle, Buffer, Count, Offset);
}
ssize_t pread64(int Handle, void* Buffer, size_t Count, off_t Offset)
{
    return Forward("pread64", Handle, Buffer, Count, Offset);
}
}

// The failure surfaces as the read error it is, in the middle of libpng's
// work, also from a reading thread, and the old target stays whole with no
// temporary beside it.
TEST(PngReadFaults, AFailedReadKeepsTheOldTarget)
{
    SetFileMapping(false);
    TTempFolder Folder;
    const std::string Input = Folder.File("song.mp3");
    WriteBytes(Input, RandomBytes(2'000'000, 3));
    WriteBytes(Folder.File("out.png"), { 'o', 'l', 'd' });
    struct stat Status = {};
    ASSERT_EQ(::stat(Input.c_str(), &Status), 0);
    for (const int Threads : { 0, 2 })
        for (const TPictureFormat Format : { TPictureFormat::Png, TPictureFormat::PngCells }) {
            SCOPED_TRACE(Threads);
            ReadsLeft = 20;
            MarkedInode = Status.st_ino;
            std::string Message;
            try {
                TFileStream Stream(Input);
                TStreamExportOptions Options;
                Options.ReadingThreads = Threads;
                ConvertAndCommit(Stream, Folder.File("out.png"), Format, Options);
            } catch (const EReadError& Error) {
                Message = Error.Message();
            }
            MarkedInode = 0;
            EXPECT_EQ(Message, FileErrorMessage(ReadErrorFormat, FullPath(Input), SystemReason(EIO)));
            EXPECT_TRUE(ReadBytes(Folder.File("out.png")) == (TBytes { 'o', 'l', 'd' }));
            EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "out.png", "song.mp3" }));
        }
}
