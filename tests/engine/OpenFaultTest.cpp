/*
 * Checks how opening an input fails: which exception comes out, its exact message, the errno it
 * carries, and that failure is prompt where an open could block. Faults are made real in a
 * temporary folder, and expected texts are built with the converter's own formatting helpers.
 * Where a second program or a memory limit is needed, a child process plays that part and answers
 * through a pipe or its exit status. Tests whose conditions the system cannot provide skip
 * themselves.
 */
#include "ChildProcess.h"
#include "TestSupport.h"

#include "convert/Conversion.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

std::string OpenError(const std::string& FileName, const std::string& Reason)
{
    return FileErrorMessage(OpenErrorFormat, FullPath(FileName), Reason);
}

// Opens and expects EFOpenError with exactly Message.
void ExpectOpenFails(const std::string& FileName, const std::string& Message)
{
    // ADD_FAILURE records the failure without throwing, so the catch below is reached only by the
    // constructor's own error. An exception of another type leaves this function and fails the
    // test.
    try {
        TFileStream Stream(FileName);
        ADD_FAILURE() << FileName << " was opened";
    } catch (const EFOpenError& Error) {
        EXPECT_EQ(Error.Message(), Message);
    }
}

// Another process that holds a lock on a file until the object goes.
class TLockHolder {
public:
    TLockHolder(const std::string& FileName, int Operation)
    {
        // The child answers only after flock has returned, and the constructor waits for that
        // byte, so a test never goes on before the lock is settled. The lock lasts as long as the
        // child's open descriptor, hence the endless pause.
        Holder.Run([&](int Reply) -> int {
            const int Handle = ::open(FileName.c_str(), O_RDONLY);
            const char Result = Handle >= 0 && ::flock(Handle, Operation) == 0 ? 'y' : 'n';
            (void)!::write(Reply, &Result, 1);
            // Until the holder is killed.
            for (;;)
                ::pause();
        });
        Locked = Holder.Read(1) == "y";
    }

    bool Locked = false;

private:
    TChild Holder;
};

// Whether another process can take a lock on the file at once.
bool OtherProcessCanLock(const std::string& FileName, int Operation)
{
    // LOCK_NB makes a refused lock return at once instead of waiting. Exit status 1 covers both a
    // failed open and a refusal; a lock that is gained ends with the child, so the probe leaves
    // nothing behind.
    const int Status = WaitStatusOf([&] {
        const int Handle = ::open(FileName.c_str(), O_RDONLY);
        return Handle >= 0 && ::flock(Handle, Operation | LOCK_NB) == 0 ? 0 : 1;
    });
    return ExitedWith(Status, 0);
}

const std::string NotApplied = "limit not applied";

} // namespace

TEST(OpenFaults, MissingFile)
{
    TTempFolder Folder;
    ExpectOpenFails(Folder.File("nothing.mp3"), OpenError(Folder.File("nothing.mp3"), SystemReason(ENOENT)));
}

TEST(OpenFaults, NoPermission)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their permissions";
    TTempFolder Folder;
    WriteBytes(Folder.File("secret"), { 1, 2, 3 });
    std::filesystem::permissions(Folder.File("secret"), std::filesystem::perms::none);
    ExpectOpenFails(Folder.File("secret"), OpenError(Folder.File("secret"), SystemReason(EACCES)));
}

// None of these may block or be read as if it were a file.
TEST(OpenFaults, NotARegularFile)
{
    TTempFolder Folder;
    // A plain open of a pipe for reading waits for a writer, and none ever comes here.
    const std::string Pipe = Folder.File("pipe");
    ASSERT_EQ(::mkfifo(Pipe.c_str(), 0600), 0);
    ExpectOpenFails(Folder.Path().string(), OpenError(Folder.Path().string(), "It is a folder, not a file"));
    ExpectOpenFails(Pipe, OpenError(Pipe, "It is a pipe, not a regular file"));
    ExpectOpenFails("/dev/null", OpenError("/dev/null", "It is a device, not a regular file"));
    ExpectOpenFails("/dev/zero", OpenError("/dev/zero", "It is a device, not a regular file"));
}

TEST(OpenFaults, LockHeldByAnotherProcess)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("song.mp3");
    WriteBytes(Name, RandomBytes(3000, 1));
    // A shared lock held elsewhere must keep the stream out just as an exclusive one does. The
    // inner block ends the holder before the file is opened again, and the stream closes at the
    // end of each round, before the next holder asks for its lock.
    for (const int Operation : { LOCK_EX, LOCK_SH }) {
        {
            TLockHolder Holder(Name, Operation);
            ASSERT_TRUE(Holder.Locked);
            ExpectOpenFails(Name, OpenError(Name, "The file is in use by another program"));
        }
        // Once the other program lets go, the file opens.
        TFileStream Stream(Name);
        EXPECT_EQ(Stream.Size(), 3000);
    }
}

TEST(OpenFaults, OpenStreamLocksOthersOut)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("song.mp3");
    WriteBytes(Name, RandomBytes(3000, 1));
    {
        TFileStream Stream(Name);
        EXPECT_FALSE(OtherProcessCanLock(Name, LOCK_SH));
        EXPECT_FALSE(OtherProcessCanLock(Name, LOCK_EX));
    }
    // Also shows that the probe can succeed, so the two refusals above came from the open stream.
    EXPECT_TRUE(OtherProcessCanLock(Name, LOCK_EX));
}

// The lack of memory is reported with the file's name, as an error the
// caller can show, not as a crash.
TEST(OpenFaults, TooLittleMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#else
    TTempFolder Folder;
    const std::string Name = Folder.File("big.bin");
    // 1,200,000,000 bytes at 3 per pixel make 400,000,000 pixels, a square of side 20000.
    const int64_t Size = int64_t { 3 } * 20000 * 20000;
    bool Sized = false;
    ASSERT_NO_FATAL_FAILURE(MakeSparseFile(Name, Size, Sized));
    if (!Sized)
        GTEST_SKIP() << "this file system holds no sparse file of " << Size << " bytes";
    TChild Child;
    // The limit is set in the child alone, so the test process keeps its own address space. Each
    // outcome has its own text, which shows up in the final comparison if it is not the expected
    // one.
    Child.Run([&](int Reply) {
        const rlimit Limit { size_t { 512 } << 20, size_t { 512 } << 20 };
        std::string Message = "no error";
        if (::setrlimit(RLIMIT_AS, &Limit) != 0) {
            Message = "no limit";
        } else if (!AddressSpaceIsLimited()) {
            Message = NotApplied;
        } else {
            try {
                TFileStream Stream(Name);
                const TBitmap Bitmap = BuildBitmapFromFile(Stream);
            } catch (const EOutOfMemory& Error) {
                Message = Error.Message();
            } catch (...) {
                Message = "another error";
            }
        }
        (void)!::write(Reply, Message.data(), Message.size());
        return 0;
    });
    const std::string Message = Child.Read();
    const int Status = Child.Wait();
    // Checked before the message, since a child killed by a signal may have sent nothing.
    ASSERT_TRUE(WIFEXITED(Status)) << "the conversion crashed";
    if (Message == NotApplied)
        GTEST_SKIP() << "this system does not apply RLIMIT_AS (qemu-user does not): too little memory cannot be made";
    EXPECT_EQ(Message,
        FileErrorMessage("Cannot convert file \"%s\". %s", FullPath(Name),
            "Not enough memory for a picture of 20000 x 20000 pixels"));
#endif
}

// The errno of the system travels with the message; reasons of the
// converter's own carry none.
TEST(OpenFaults, TheSystemsErrnoIsCarried)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("file"), { 1, 2, 3 });
    const struct {
        std::string Name;
        int Number;
    } Cases[] = {
        { Folder.File("nothing.mp3"), ENOENT },
        { Folder.File("nowhere/nothing.mp3"), ENOENT },
        { Folder.File("file/inside"), ENOTDIR },
        { Folder.Path().string(), 0 },
    };
    for (const auto& Case : Cases) {
        try {
            TFileStream Stream(Case.Name);
            ADD_FAILURE() << Case.Name << " was opened";
        } catch (const EFOpenError& Error) {
            EXPECT_EQ(Error.ErrorNumber(), Case.Number) << Case.Name;
            // Checks both directions at once: a system error must end with the system's reason,
            // and the folder's message, with errno 0, must not end with the text for 0.
            EXPECT_EQ(Error.Message().ends_with(SystemReason(Case.Number)), Case.Number != 0) << Error.Message();
        }
    }
}
