#include "FileStream.h"

#include "Errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

TFileStream::TFileStream(const std::string& FileName, TFileSharing Sharing)
    : Path(FullPath(FileName))
{
    // O_NONBLOCK keeps a FIFO without a writer from hanging the open; the
    // kind of file is checked before anything is read.
    Handle = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (Handle < 0)
        throw EFOpenError(FileErrorMessage(OpenErrorFormat, Path, SystemReason(errno)));
    Open(Sharing);
    const int Flags = ::fcntl(Handle, F_GETFL);
    if (Flags >= 0)
        ::fcntl(Handle, F_SETFL, Flags & ~O_NONBLOCK);
}

TFileStream::TFileStream(int Descriptor, const std::string& Shown, TFileSharing Sharing)
    : Path(Shown)
    , Handle(Descriptor)
{
    Open(Sharing);
}

void TFileStream::Open(TFileSharing Sharing)
{
    auto Fail = [this](const std::string& Reason) {
        ::close(Handle);
        Handle = -1;
        throw EFOpenError(FileErrorMessage(OpenErrorFormat, Path, Reason));
    };

    struct stat Status = {};
    if (::fstat(Handle, &Status) != 0)
        Fail(SystemReason(errno));
    if (!S_ISREG(Status.st_mode))
        Fail(KindOfFile(Status.st_mode));

    if (::flock(Handle, (Sharing == TFileSharing::Readers ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            Fail("The file is in use by another program");
        Fail(SystemReason(errno));
    }

    ::posix_fadvise(Handle, 0, 0, POSIX_FADV_SEQUENTIAL);
    FileSize = Status.st_size;
    Device = Status.st_dev;
    Inode = Status.st_ino;
    Modified = Status.st_mtim;
}

bool TFileStream::IsFile(const std::string& FileName) const
{
    struct stat Status = {};
    return ::stat(FileName.c_str(), &Status) == 0 && Status.st_dev == Device && Status.st_ino == Inode;
}

bool TFileStream::IsFile(int Descriptor) const
{
    struct stat Status = {};
    return ::fstat(Descriptor, &Status) == 0 && Status.st_dev == Device && Status.st_ino == Inode;
}

void TFileStream::CheckUnchanged() const
{
    struct stat Status = {};
    if (::fstat(Handle, &Status) != 0)
        throw EReadError(FileErrorMessage(ReadErrorFormat, Path, SystemReason(errno)));
    if (Status.st_size != FileSize || Status.st_mtim.tv_sec != Modified.tv_sec
        || Status.st_mtim.tv_nsec != Modified.tv_nsec)
        throw EReadError(FileErrorMessage(ReadErrorFormat, Path, ChangedWhileReadText));
}

TFileStream::~TFileStream()
{
    if (Handle >= 0)
        ::close(Handle);
}

size_t TFileStream::Read(void* Buffer, size_t Count)
{
    const size_t Done = ReadAt(Position, Buffer, Count);
    Position += static_cast<int64_t>(Done);
    return Done;
}

size_t TFileStream::ReadAt(int64_t Offset, void* Buffer, size_t Count) const
{
    const int64_t Left = FileSize - Offset;
    if (Offset < 0 || Left <= 0)
        return 0;
    if (static_cast<uint64_t>(Left) < Count)
        Count = static_cast<size_t>(Left);

    auto* Target = static_cast<unsigned char*>(Buffer);
    size_t Done = 0;
    while (Done < Count) {
        const ssize_t Got
            = ::pread(Handle, Target + Done, Count - Done, static_cast<off_t>(Offset + static_cast<int64_t>(Done)));
        if (Got < 0) {
            if (errno == EINTR)
                continue;
            throw EReadError(FileErrorMessage(ReadErrorFormat, Path, SystemReason(errno)));
        }
        if (Got == 0)
            break;
        Done += static_cast<size_t>(Got);
    }
    return Done;
}
