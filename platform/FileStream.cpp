#include "platform/FileStream.h"

#include "platform/Errors.h"
#include "platform/FolderCache.h"
#include "platform/Targets.h"
#include "platform/Temporaries.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <vector>

namespace {

const char* KindOfFile(mode_t Mode)
{
    if (S_ISDIR(Mode))
        return "It is a folder, not a file";
    if (S_ISFIFO(Mode))
        return "It is a pipe, not a regular file";
    if (S_ISSOCK(Mode))
        return "It is a socket, not a regular file";
    if (S_ISCHR(Mode) || S_ISBLK(Mode))
        return "It is a device, not a regular file";
    return "It is not a regular file";
}

// Whether the size of the regular file Handle is not what reading it gives:
// procfs and sysfs make their sizes up (0 or 4096), and many files of other
// kernel file systems are 0 bytes long until read.
bool SizeUnknown(int Handle, const struct stat& Status, TFolderCache* Folders)
{
    struct statfs System = {};
    if (Folders ? Folders->MakesUpSizes(Handle, Status.st_dev)
                : ::fstatfs(Handle, &System) == 0
                && (System.f_type == PROC_SUPER_MAGIC || static_cast<unsigned long>(System.f_type) == SYSFS_MAGIC))
        return true;
    char Probe = 0;
    return Status.st_size == 0 && ::pread(Handle, &Probe, 1, 0) > 0;
}

// Waits until the FIFO opened without blocking as Handle has bytes to read
// or a writer that came and went, then makes its reads block: so a FIFO is
// read as cat reads it, from its first writer to that writer's end, instead
// of as empty before any writer came. Opening it again to wait would hang
// when the writer has already been and gone. Returns 0 or errno.
int AwaitWriter(int Handle)
{
    pollfd Wait = { Handle, POLLIN, 0 };
    int Ready = 0;
    do
        Ready = ::poll(&Wait, 1, -1);
    while (Ready < 0 && errno == EINTR);
    if (Ready < 0)
        return errno;
    const int Flags = ::fcntl(Handle, F_GETFL);
    if (Flags < 0 || ::fcntl(Handle, F_SETFL, Flags & ~O_NONBLOCK) != 0)
        return errno;
    return 0;
}

// Files up to this size are read whole at their first read, whatever the advice.
constexpr off_t ReadAheadBytes = off_t { 128 } << 10;
// Files up to this size are read, not mapped.
constexpr int64_t SmallestMapped = int64_t { 64 } << 10;

bool SameTime(const timespec& One, const timespec& Other)
{
    return One.tv_sec == Other.tv_sec && One.tv_nsec == Other.tv_nsec;
}

std::string TemporaryFolder()
{
    const char* Folder = std::getenv("TMPDIR");
    return Folder && *Folder ? Folder : "/tmp";
}

} // namespace

TFileStream::TFileStream(
    const std::string& FileName, TFileSharing Sharing, TPipeInput Pipes, int64_t CopyLimit, TFolderCache* Folders)
    : Path(Folders ? Folders->FullPath(FileName) : FullPath(FileName))
{
    // Every link of the name is followed under the rule for links in shared
    // folders. O_NONBLOCK keeps a FIFO without a writer from hanging the
    // open; the kind of file is checked before anything is read.
    std::string Reason;
    int Error = 0;
    Handle = Folders ? Folders->OpenForReading(FileName, O_NONBLOCK, Reason, &Error)
                     : OpenForReading(FileName, O_NONBLOCK, Reason, &Error);
    if (!Handle)
        throw EFOpenError(FileErrorMessage(OpenErrorFormat, Path, Reason), Error);
    Open(Sharing, Pipes, CopyLimit, Folders);
}

TFileStream::TFileStream(TDescriptor Descriptor, const std::string& Shown, TFileSharing Sharing)
    : Path(Shown)
    , Handle(std::move(Descriptor))
{
    Open(Sharing, TPipeInput::Refused, INT64_MAX);
}

void TFileStream::Open(TFileSharing Sharing, TPipeInput Pipes, int64_t CopyLimit, TFolderCache* Folders)
{
    auto Fail = [this](const std::string& Reason, int Error = 0) {
        Handle.Reset();
        throw EFOpenError(FileErrorMessage(OpenErrorFormat, Path, Reason), Error);
    };
    auto FailWith = [&](int Error) { Fail(SystemReason(Error), Error); };
    struct stat Status = {};
    if (::fstat(Handle.Get(), &Status) != 0)
        FailWith(errno);
    Device = Status.st_dev;
    Inode = Status.st_ino;
    const bool Pipe = S_ISFIFO(Status.st_mode) && Pipes == TPipeInput::Copied;
    if (!S_ISREG(Status.st_mode) && !Pipe)
        Fail(KindOfFile(Status.st_mode));
    if (Sharing == TFileSharing::None && ::flock(Handle.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            Fail("The file is in use by another program");
        FailWith(errno);
    }
    bool Copied = Pipe;
    if (Pipe) {
        if (const int Error = AwaitWriter(Handle.Get()))
            FailWith(Error);
        Handle = CopyToTemporary(Handle.Get(), Path, CopyLimit);
    } else if (SizeUnknown(Handle.Get(), Status, Folders)) {
        Handle = CopyToTemporary(Handle.Get(), Path, CopyLimit);
        Copied = true;
    }
    if (Copied && ::fstat(Handle.Get(), &Status) != 0)
        FailWith(errno);
    // The kernel reads a file this small whole at its first read anyway.
    if (Status.st_size > ReadAheadBytes)
        ::posix_fadvise(Handle.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    FileSize = Status.st_size;
    Modified = Status.st_mtim;
    Changed = Status.st_ctim;
    // Unmapped, the file is read with pread: a small file in one call,
    // where mapping and unmapping it would take three.
    if (FileSize > SmallestMapped)
        Mapping.Map(Handle.Get(), FileSize);
}

bool TFileStream::IsFile(const std::string& FileName) const
{
    struct stat Status = {};
    return ::stat(FileName.c_str(), &Status) == 0 && Status.st_dev == Device && Status.st_ino == Inode;
}

void TFileStream::ThrowIfTruncated() const
{
    if (Mapping.Changed())
        throw EReadError(FileErrorMessage(ReadErrorFormat, Path, ChangedWhileReadText));
}

void TFileStream::CheckUnchanged() const
{
    ThrowIfTruncated();
    struct stat Status = {};
    if (::fstat(Handle.Get(), &Status) != 0)
        ThrowFileError<EReadError>(ReadErrorFormat, Path, errno);
    if (Status.st_size != FileSize || !SameTime(Status.st_mtim, Modified) || !SameTime(Status.st_ctim, Changed))
        throw EReadError(FileErrorMessage(ReadErrorFormat, Path, ChangedWhileReadText));
}

size_t TFileStream::ReadAt(int64_t Offset, void* Buffer, size_t Count) const
{
    const int64_t Left = FileSize - Offset;
    if (Offset < 0 || Left <= 0)
        return 0;
    if (static_cast<uint64_t>(Left) < Count)
        Count = static_cast<size_t>(Left);
    if (const uint8_t* Mapped = Mapping.Data()) {
        std::memcpy(Buffer, Mapped + Offset, Count);
        ThrowIfTruncated();
        return Count;
    }

    auto* Target = static_cast<unsigned char*>(Buffer);
    size_t Done = 0;
    while (Done < Count) {
        const ssize_t Got = ::pread(
            Handle.Get(), Target + Done, Count - Done, static_cast<off_t>(Offset + static_cast<int64_t>(Done)));
        if (Got < 0) {
            if (errno == EINTR)
                continue;
            ThrowFileError<EReadError>(ReadErrorFormat, Path, errno);
        }
        if (Got == 0)
            break;
        Done += static_cast<size_t>(Got);
    }
    return Done;
}

namespace {

// Writes Size bytes of Data to Handle; returns 0 or an errno value.
int WriteAll(int Handle, const char* Data, size_t Size)
{
    for (size_t Done = 0; Done < Size;) {
        const ssize_t Wrote = ::write(Handle, Data + Done, Size - Done);
        if (Wrote < 0 && errno == EINTR)
            continue;
        if (Wrote <= 0)
            return Wrote < 0 ? errno : ENOSPC;
        Done += static_cast<size_t>(Wrote);
    }
    return 0;
}

// The input is what cannot be read, for want of room for its copy (or of
// the folder): "Cannot read file "<input>". <reason> for its copy in "<folder>"."
[[noreturn]] void ThrowCopyError(const std::string& Shown, const std::string& Folder, int Error)
{
    throw EReadError(FileErrorMessage(ReadErrorFormat, Shown,
                         SystemReason(Error) + " for its copy in \"" + FullPath(Folder) + "\"."),
        Error);
}

std::atomic<int64_t> CopiedBytes = 0;

} // namespace

int64_t BytesCopiedToTemporaries() noexcept { return CopiedBytes.load(std::memory_order_relaxed); }

TDescriptor CopyToTemporary(int Source, const std::string& Shown, int64_t Limit)
{
    const std::string Folder = TemporaryFolder();
    const TDescriptor Holder(::open(Folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string Name;
    TListedTemporary Listed;
    TDescriptor Copy(Holder ? CreateTemporary(Holder.Get(), S_IRUSR | S_IWUSR, Name, Listed) : -1);
    if (!Copy)
        ThrowCopyError(Shown, Folder, errno);
    if (!Name.empty())
        ::unlinkat(Holder.Get(), Name.c_str(), 0);
    Listed.Forget();
    std::vector<char> Buffer(1 << 16);
    for (int64_t Copied = 0; Copied <= Limit;) {
        const ssize_t Got = ::read(Source, Buffer.data(), Buffer.size());
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0)
            ThrowFileError<EReadError>(ReadErrorFormat, Shown, errno);
        if (Got == 0)
            break;
        if (const int Error = WriteAll(Copy.Get(), Buffer.data(), static_cast<size_t>(Got)))
            ThrowCopyError(Shown, Folder, Error);
        Copied += Got;
        CopiedBytes.fetch_add(Got, std::memory_order_relaxed);
    }
    return Copy;
}
