// A disk that fails while a file is read is hard to come by, so this test
// program puts its own read() in front of the system's: for the one file a
// test marks, it counts the reads and makes the chosen one fail with EIO.
// While a file is marked no file is mapped (as on a file system that maps
// nothing), so that it is read with pread().

// This program defines read() and pread() itself, which the C library's
// checked inline versions of them would clash with.
#undef _FORTIFY_SOURCE

#include "TestSupport.h"

#include "batch/internal/ReadAheadHelpers.h"
#include "convert/Conversion.h"
#include "export/JpegExport.h"
#include "export/StreamExport.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/MappedFile.h"
#include "platform/SafeFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <dlfcn.h>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace TestSupport;

namespace {

struct TMarkedFile {
    bool Armed = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    int ReadsBeforeFailure = INT_MAX;
    int Reads = 0;
};

TMarkedFile Marked;
// Several threads may read the marked file at once.
std::mutex MarkedGuard;

bool IsMarked(int Handle)
{
    struct stat Status = {};
    return Marked.Armed && ::fstat(Handle, &Status) == 0 && Status.st_dev == Marked.Device
        && Status.st_ino == Marked.Inode;
}

// Returns true when this read of the marked file is to fail.
bool CountRead(int Handle)
{
    if (!IsMarked(Handle))
        return false;
    std::lock_guard Lock(MarkedGuard);
    return ++Marked.Reads > Marked.ReadsBeforeFailure;
}

template <typename TFunction> TFunction Next(const char* Name)
{
    return reinterpret_cast<TFunction>(::dlsym(RTLD_NEXT, Name));
}

// Marks a file for the life of the object.
class TMark {
public:
    TMark(const std::string& FileName, int ReadsBeforeFailure)
    {
        struct stat Status = {};
        if (::stat(FileName.c_str(), &Status) != 0)
            throw std::runtime_error("cannot mark " + FileName);
        Marked = { true, Status.st_dev, Status.st_ino, ReadsBeforeFailure, 0 };
        SetFileMapping(false);
    }
    ~TMark()
    {
        Marked = {};
        SetFileMapping(true);
    }
    TMark(const TMark&) = delete;
    TMark& operator=(const TMark&) = delete;
    int Reads() const { return Marked.Reads; }
};

} // namespace

extern "C" {

ssize_t read(int Handle, void* Buffer, size_t Count)
{
    static const auto Real = Next<ssize_t (*)(int, void*, size_t)>("read");
    if (CountRead(Handle)) {
        errno = EIO;
        return -1;
    }
    return Real(Handle, Buffer, Count);
}

ssize_t pread(int Handle, void* Buffer, size_t Count, off_t Offset)
{
    static const auto Real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (CountRead(Handle)) {
        errno = EIO;
        return -1;
    }
    return Real(Handle, Buffer, Count, Offset);
}

ssize_t pread64(int Handle, void* Buffer, size_t Count, off_t Offset)
{
    static const auto Real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    if (CountRead(Handle)) {
        errno = EIO;
        return -1;
    }
    return Real(Handle, Buffer, Count, Offset);
}
}

namespace {

TBitmap PreviousPicture()
{
    TBitmap Bitmap;
    Bitmap.SetSize(20, 20);
    for (int Y = 0; Y < 10; ++Y)
        for (int X = 0; X < 20; ++X)
            Bitmap.SetPixel(X, Y, clBlack);
    return Bitmap;
}

// The Open command's order: the new picture replaces the working one only
// when the whole conversion succeeded.
void Convert(const std::string& FileName, TBitmap& WorkBitmap)
{
    TBitmap Fresh = MosaicOf(FileName);
    WorkBitmap = std::move(Fresh);
}

} // namespace

// The read fails on the first piece, and after a first piece went well.
TEST(ReadFaults, ReadErrorIsReportedAndChangesNothing)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("song.mp3");
    WriteBytes(Name, RandomBytes(1'500'000, 4));
    for (const int ReadsBeforeFailure : { 0, 1 }) {
        SCOPED_TRACE(ReadsBeforeFailure);
        TBitmap WorkBitmap = PreviousPicture();
        const TBitmap Before = WorkBitmap;
        TMark Mark(Name, ReadsBeforeFailure);
        std::string Message;
        try {
            Convert(Name, WorkBitmap);
            ADD_FAILURE() << "a failed read was taken for the end of the file";
        } catch (const EReadError& Error) {
            Message = Error.Message();
        }
        ASSERT_GT(Mark.Reads(), ReadsBeforeFailure) << "the file was not read through read() or pread()";
        EXPECT_EQ(Message, FileErrorMessage(ReadErrorFormat, FullPath(Name), SystemReason(EIO)));
        EXPECT_EQ(Message, "Cannot read file \"" + FullPath(Name) + "\". Input/output error");
        EXPECT_TRUE(WorkBitmap.SharesPixelsWith(Before));
        EXPECT_EQ(WorkBitmap.Width(), 20);
        EXPECT_EQ(WorkBitmap.GetPixel(0, 0), clBlack);
    }
    // Without the fault the same file converts.
    TBitmap WorkBitmap = PreviousPicture();
    Convert(Name, WorkBitmap);
    EXPECT_EQ(WorkBitmap.Width(), 707);
}

// A pixel count past the signed 32-bit range is refused before anything is
// read or allocated, naming the file; the previous picture stays.
TEST(ReadFaults, TooManyPixelsIsRefusedAtOnce)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("huge.bin");
    const int64_t Size = 3 * int64_t { 2147483647 } + 1;
    ASSERT_EQ(Size, MaxInputSize + 1);
    bool Sized = false;
    ASSERT_NO_FATAL_FAILURE(MakeSparseFile(Name, Size, Sized));
    if (!Sized)
        GTEST_SKIP() << "this file system holds no sparse file of " << Size << " bytes";
    TBitmap WorkBitmap = PreviousPicture();
    const TBitmap Before = WorkBitmap;
    TMark Mark(Name, INT_MAX);
    try {
        Convert(Name, WorkBitmap);
        ADD_FAILURE() << "a file of " << Size << " bytes was converted";
    } catch (const EFOpenError& Error) {
        EXPECT_EQ(Error.Message(),
            FileErrorMessage(
                ConvertErrorFormat, FullPath(Name), "The file is too large to convert: the limit is 6442450941 bytes"));
    }
    EXPECT_EQ(Mark.Reads(), 0);
    EXPECT_TRUE(WorkBitmap.SharesPixelsWith(Before));
}

// A band read ahead by an idle thread of a batch fails: the conversion fails
// with that read's error instead of waiting for the band, and its output is
// never created.
TEST(ReadFaults, AHelpersReadErrorFailsTheConversion)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("film.mkv");
    WriteBytes(Name, RandomBytes(3'000'000, 9));
    const std::string Target = Folder.File("film.jpg");
    for (const int ReadsBeforeFailure : { 3, 20, 60 }) {
        SCOPED_TRACE(ReadsBeforeFailure);
        TConversionHelpers Helpers;
        std::atomic<bool> Stopping = false;
        std::vector<std::thread> Threads;
        for (int Thread = 0; Thread < 3; ++Thread)
            Threads.emplace_back([&] {
                while (!Stopping)
                    if (!Helpers.HelpOne())
                        std::this_thread::yield();
            });
        TMark Mark(Name, ReadsBeforeFailure);
        std::string Message;
        try {
            TFileStream Stream(Name);
            ConvertStreamToUncommittedJpeg(Stream, Target, { 0, TLumaEncoder::Fast, &Helpers });
            ADD_FAILURE() << "a failed read was taken for the end of the file";
        } catch (const EReadError& Error) {
            Message = Error.Message();
        }
        Stopping = true;
        for (std::thread& Thread : Threads)
            Thread.join();
        EXPECT_EQ(Message, "Cannot read file \"" + FullPath(Name) + "\". Input/output error");
        EXPECT_FALSE(std::filesystem::exists(Target));
        EXPECT_EQ(Folder.Names().size(), 1u) << "no temporary is left";
    }
}
