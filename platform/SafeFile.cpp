#include "SafeFile.h"

#include "Errors.h"
#include "Targets.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process's umask, read once. Reading it with umask() means setting it,
// which would race with files created by other threads, so the kernel's
// report is preferred.
mode_t ProcessUmask()
{
    static const mode_t Mask = [] {
        if (std::FILE* Status = std::fopen("/proc/self/status", "re")) {
            char Line[256];
            unsigned Value = 0;
            bool Found = false;
            while (!Found && std::fgets(Line, sizeof Line, Status))
                Found = std::sscanf(Line, "Umask: %o", &Value) == 1;
            std::fclose(Status);
            if (Found)
                return static_cast<mode_t>(Value);
        }
        const mode_t Current = ::umask(0);
        ::umask(Current);
        return Current;
    }();
    return Mask;
}

mode_t DefaultMode() { return 0666 & ~ProcessUmask(); }

// Gives the new file the permissions of the file it replaces, if any, or
// those of a new file; returns 0 or an errno value. The permissions are
// carried over, but not the right to run as the file's owner or group: the
// new file's contents are not the old one's.
int TakeOverPermissions(int Descriptor, const struct stat* Existing)
{
    const mode_t Mode = Existing ? (Existing->st_mode & 01777) : DefaultMode();
    if (Existing && (Existing->st_uid != ::geteuid() || Existing->st_gid != ::getegid())) {
        // Keeping the owner is possible only for root; the group, often.
        if (::fchown(Descriptor, Existing->st_uid, Existing->st_gid) != 0)
            (void)!::fchown(Descriptor, static_cast<uid_t>(-1), Existing->st_gid);
    }
    return ::fchmod(Descriptor, Mode) == 0 ? 0 : errno;
}

[[noreturn]] void ThrowCreateError(const std::string& Shown, const std::string& Reason)
{
    throw EFCreateError(FileErrorMessage(CreateErrorFormat, Shown, Reason));
}

} // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): to be cut with the descriptor owner
TReplacingFile::TReplacingFile(const std::string& FileName)
    : Shown(FullPath(FileName))
{
    const TTarget Resolved = ResolveTarget(FileName);
    if (Resolved.Refusal)
        ThrowCreateError(Shown, Resolved.Refusal);
    Target = Resolved.Path;
    if (Resolved.Descriptor >= 0) {
        const int Copy = ::fcntl(Resolved.Descriptor, F_DUPFD_CLOEXEC, 0);
        const int Flags = Copy >= 0 ? ::fcntl(Copy, F_GETFL) : -1;
        if (Flags < 0 || (Flags & O_ACCMODE) == O_RDONLY) {
            if (Copy >= 0)
                ::close(Copy);
            ThrowCreateError(Shown, SystemReason(EBADF));
        }
        WriteThrough(Copy);
        return;
    }
    struct stat Existing { };
    Existed = ::stat(Target.c_str(), &Existing) == 0;
    // Only a target that does not exist yet may be created; a loop of links,
    // say, would otherwise have its last link replaced by the picture.
    if (!Existed && errno != ENOENT)
        ThrowCreateError(Shown, SystemReason(errno));
    if (Existed && S_ISDIR(Existing.st_mode))
        ThrowCreateError(Shown, SystemReason(EISDIR));
    if (Existed && (S_ISFIFO(Existing.st_mode) || S_ISCHR(Existing.st_mode))) {
        const int Opened = ::open(Target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (Opened < 0)
            ThrowCreateError(Shown, SystemReason(errno));
        WriteThrough(Opened);
        return;
    }
    if (Existed && !S_ISREG(Existing.st_mode))
        ThrowCreateError(Shown, "It is not a regular file");
    if (Existed && ::access(Target.c_str(), W_OK) != 0)
        ThrowCreateError(Shown, SystemReason(errno));

    std::filesystem::path Folder = std::filesystem::path(Target).parent_path();
    if (Folder.empty())
        Folder = ".";
    FolderName = Folder.string();
    Descriptor = CreateTemporary(FolderName, S_IRUSR | S_IWUSR, TemporaryName, Listed);
    if (Descriptor < 0)
        ThrowCreateError(Shown, SystemReason(errno));
    Unnamed = TemporaryName.empty();

    if (const int Error = TakeOverPermissions(Descriptor, Existed ? &Existing : nullptr)) {
        ::close(Descriptor);
        Descriptor = -1;
        if (!Unnamed)
            ::unlink(TemporaryName.c_str());
        ThrowCreateError(Shown, SystemReason(Error));
    }
}

void TReplacingFile::WriteThrough(int Opened)
{
    Direct = true;
    Descriptor = Opened;
    // A picture on a terminal is only noise, and may drive it.
    if (::isatty(Descriptor)) {
        ::close(Descriptor);
        Descriptor = -1;
        ThrowCreateError(Shown, "It is a terminal");
    }
}

TReplacingFile::~TReplacingFile()
{
    if (Descriptor >= 0)
        ::close(Descriptor);
    if (!TemporaryName.empty())
        ::unlink(TemporaryName.c_str());
    Listed.Forget();
}

int TReplacingFile::Append(const void* Data, size_t Size) noexcept
{
    if (Descriptor < 0)
        return EBADF;
    const auto* Bytes = static_cast<const unsigned char*>(Data);
    size_t Done = 0;
    while (Done < Size) {
        const ssize_t Wrote = ::write(Descriptor, Bytes + Done, Size - Done);
        if (Wrote < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (Wrote == 0)
            return ENOSPC;
        Done += static_cast<size_t>(Wrote);
    }
    return 0;
}

void TReplacingFile::StartWriteBack() noexcept
{
    if (Descriptor >= 0)
        ::sync_file_range(Descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void TReplacingFile::Write(const void* Data, size_t Size)
{
    if (const int Error = Append(Data, Size))
        ThrowWriteError(Error);
}

void TReplacingFile::ThrowWriteError(int Error) const
{
    // Memory that ran out while writing is no fault of the file: said as
    // what it is, a conversion with less beside it may still succeed.
    if (Error == ENOMEM)
        throw std::bad_alloc();
    throw EWriteError(FileErrorMessage(WriteErrorFormat, Shown, SystemReason(Error)));
}

void TReplacingFile::Commit(bool FlushFolderToo)
{
    if (Descriptor < 0)
        ThrowWriteError(EBADF);
    if (!Direct && ::fsync(Descriptor) != 0 && errno != EINVAL && errno != EROFS)
        ThrowWriteError(errno);
    (void)PublishFlushed(false, FlushFolderToo);
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): to be cut with the descriptor owner
int TReplacingFile::PublishFlushed(bool KeepReplaced, bool FlushFolderToo)
{
    // A new target gets the unnamed file's name at once; an existing one is
    // replaced by a rename from a temporary name.
    bool Placed = false;
    if (Unnamed && !Direct) {
        int Error = Existed ? EEXIST : LinkTemporary(Descriptor, FolderName, Target, true, TemporaryName, Listed);
        Placed = Error == 0;
        if (Error == EEXIST)
            Error = LinkTemporary(Descriptor, FolderName, Target, false, TemporaryName, Listed);
        if (Error != 0)
            ThrowCreateError(Shown, SystemReason(Error));
    }
    const int Closed = ::close(Descriptor);
    Descriptor = -1;
    if (Closed != 0) {
        const int Error = errno;
        if (Placed)
            ::unlink(Target.c_str());
        ThrowWriteError(Error);
    }
    int Old = -1;
    if (!Direct && !Placed) {
        // A path handle needs no permission and leaves the file's times alone.
        Old = KeepReplaced ? ::open(Target.c_str(), O_PATH | O_CLOEXEC) : -1;
        if (::rename(TemporaryName.c_str(), Target.c_str()) != 0) {
            const int Error = errno;
            if (Old >= 0)
                ::close(Old);
            ThrowCreateError(Shown, SystemReason(Error));
        }
        TemporaryName.clear();
        Listed.Forget();
    }
    if (!Direct && FlushFolderToo) {
        if (const int Error = FlushFolder(FolderName)) {
            if (Old >= 0)
                ::close(Old);
            ThrowWriteError(Error);
        }
    }
    return Old;
}

int FlushFolder(const std::string& Folder)
{
    const int Descriptor = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Descriptor < 0)
        return errno == EACCES || errno == EPERM ? 0 : errno;
    int Error = 0;
    if (::fsync(Descriptor) != 0 && errno != EINVAL && errno != EROFS)
        Error = errno;
    ::close(Descriptor);
    return Error;
}

void WriteFileReplacing(const std::string& FileName, const void* Data, size_t Size)
{
    TReplacingFile File(FileName);
    File.Write(Data, Size);
    File.Commit();
}
