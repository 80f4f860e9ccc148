#include "platform/SafeFile.h"

#include "platform/Errors.h"
#include "platform/FolderCache.h"
#include "platform/Targets.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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
// new file's contents are not the old one's. The owner is set on the new
// file's own descriptor, from the file that was checked.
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

[[noreturn]] void ThrowCreateError(const std::string& Shown, int Error)
{
    ThrowFileError<EFCreateError>(CreateErrorFormat, Shown, Error);
}

// A writable copy of this process's descriptor Descriptor.
TDescriptor WritableCopy(int Descriptor, const std::string& Shown)
{
    TDescriptor Copy(::fcntl(Descriptor, F_DUPFD_CLOEXEC, 0));
    const int Flags = Copy ? ::fcntl(Copy.Get(), F_GETFL) : -1;
    if (Flags < 0 || (Flags & O_ACCMODE) == O_RDONLY)
        ThrowCreateError(Shown, EBADF);
    return Copy;
}

} // namespace

TReplacingFile::TReplacingFile(
    const std::string& FileName, TExisting Policy, TFolderCache* Folders, const TTargetCheck* Check)
    : Shown(Folders ? Folders->FullPath(FileName) : FullPath(FileName))
    , WithExisting(Policy)
{
    TResolvedName Resolved
        = Folders ? Folders->Resolve(FileName, TResolveFor::Writing) : ResolveName(FileName, TResolveFor::Writing);
    if (Resolved.Refusal)
        ThrowCreateError(Shown, Resolved.Refusal);
    if (Resolved.Error)
        ThrowCreateError(Shown, Resolved.Error);
    if (Resolved.Descriptor >= 0 || Resolved.Opened) {
        TDescriptor Opened = Resolved.Opened ? std::move(Resolved.Opened) : WritableCopy(Resolved.Descriptor, Shown);
        CheckTarget(Check, Opened.Get());
        WriteThrough(std::move(Opened));
        return;
    }
    FolderDescriptor = Resolved.FolderHandle();
    FolderHandle = std::move(Resolved.Folder);
    FolderName = std::move(Resolved.FolderPath);
    TargetName = std::move(Resolved.Name);
    // What the walk saw of the target is what is checked.
    if (Resolved.EntryError == 0 || Resolved.EntryError == ENOENT) {
        Existed = Resolved.EntryError == 0;
        Existing = Resolved.Entry;
    } else {
        Existed = ::fstatat(FolderDescriptor, TargetName.c_str(), &Existing, AT_SYMLINK_NOFOLLOW) == 0;
        // Only a target that does not exist yet may be created.
        if (!Existed && errno != ENOENT)
            ThrowCreateError(Shown, errno);
    }
    CheckExisting(Check);
    if (Mode != TReplaceMode::Through)
        CreateBeside();
}

// Looks at the target once, in the folder opened: only a regular file is
// replaced, a pipe or a device is written to, anything else refused.
void TReplacingFile::CheckExisting(const TTargetCheck* Check)
{
    if (!Existed)
        return;
    if (const char* Refusal = Check ? Check->Refusal(Existing) : nullptr)
        ThrowCreateError(Shown, Refusal);
    struct stat Holder = {};
    if (S_ISDIR(Existing.st_mode))
        ThrowCreateError(Shown, EISDIR);
    if (WithExisting == TExisting::Keep && (S_ISREG(Existing.st_mode) || S_ISFIFO(Existing.st_mode)))
        ThrowKept();
    // As the kernel protects FIFOs and regular files in shared sticky folders.
    const bool Protected = S_ISFIFO(Existing.st_mode) || S_ISREG(Existing.st_mode);
    if (Protected && ::fstat(FolderDescriptor, &Holder) == 0 && IsStrangersInSharedFolder(Existing, Holder))
        ThrowCreateError(Shown, StrangersFileText);
    if (S_ISFIFO(Existing.st_mode) || S_ISCHR(Existing.st_mode)) {
        WriteThrough(OpenChecked());
        return;
    }
    if (!S_ISREG(Existing.st_mode))
        ThrowCreateError(Shown, "It is not a regular file");
    if (::faccessat(FolderDescriptor, TargetName.c_str(), W_OK, 0) != 0)
        ThrowCreateError(Shown, errno);
}

// Asks Check about the file open as Handle.
void TReplacingFile::CheckTarget(const TTargetCheck* Check, int Handle) const
{
    struct stat Target = {};
    if (!Check || ::fstat(Handle, &Target) != 0)
        return;
    if (const char* Refusal = Check->Refusal(Target))
        ThrowCreateError(Shown, Refusal);
}

// Opens the pipe or device that was checked, for writing. A FIFO is opened
// without waiting for a reader, which may never come; once open, it is
// written to as any pipe is.
TDescriptor TReplacingFile::OpenChecked() const
{
    const int Waiting = S_ISFIFO(Existing.st_mode) ? O_NONBLOCK : 0;
    TDescriptor Opened(
        ::openat(FolderDescriptor, TargetName.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC | Waiting));
    if (!Opened && errno == ENXIO && Waiting)
        ThrowCreateError(Shown, NobodyReadsText);
    struct stat Status = {};
    if (!Opened || ::fstat(Opened.Get(), &Status) != 0)
        ThrowCreateError(Shown, errno);
    const int Flags = ::fcntl(Opened.Get(), F_GETFL);
    if (Flags < 0 || ::fcntl(Opened.Get(), F_SETFL, Flags & ~O_NONBLOCK) != 0)
        ThrowCreateError(Shown, errno);
    // What was opened is what was checked, not a file put there since.
    if (Status.st_dev != Existing.st_dev || Status.st_ino != Existing.st_ino)
        ThrowCreateError(Shown, EAGAIN);
    return Opened;
}

void TReplacingFile::WriteThrough(TDescriptor Opened)
{
    Mode = TReplaceMode::Through;
    FolderName.clear();
    // A picture on a terminal is only noise, and may drive it.
    if (::isatty(Opened.Get()))
        ThrowCreateError(Shown, "It is a terminal");
    Descriptor = std::move(Opened);
}

void TReplacingFile::CreateBeside()
{
    // A new file gets a new file's permissions as it is created; one that
    // replaces another, that file's, once created for the owner alone.
    const mode_t Created = Existed ? S_IRUSR | S_IWUSR : 0666;
    Descriptor.Reset(CreateTemporary(FolderDescriptor, Created, TemporaryName, Listed));
    if (!Descriptor)
        ThrowCreateError(Shown, errno);
    Mode = TemporaryName.empty() ? TReplaceMode::Unnamed : TReplaceMode::Named;
    if (const int Error = Existed ? TakeOverPermissions(Descriptor.Get(), &Existing) : 0) {
        Discard();
        ThrowCreateError(Shown, Error);
    }
}

void TReplacingFile::Discard() noexcept
{
    Gathered = 0;
    Descriptor.Reset();
    if (!TemporaryName.empty())
        ::unlinkat(FolderDescriptor, TemporaryName.c_str(), 0);
    TemporaryName.clear();
    Listed.Forget();
}

TReplacingFile::~TReplacingFile() { Discard(); }

int TReplacingFile::Append(const void* Data, size_t Size) noexcept
{
    if (!Descriptor)
        return EBADF;
    const auto* Bytes = static_cast<const unsigned char*>(Data);
    // The pieces of a small file are gathered; a larger file, and a pipe or a
    // device, gets every piece as it comes.
    if (Mode != TReplaceMode::Through && !PastGathering && Gathered + Size <= GatheredBytes) {
        std::copy(Bytes, Bytes + Size, Gathering + Gathered);
        Gathered += Size;
        return 0;
    }
    PastGathering = true;
    if (const int Error = WriteGathered())
        return Error;
    return WriteAll(Bytes, Size);
}

int TReplacingFile::WriteGathered() noexcept
{
    if (!Descriptor)
        return EBADF;
    const size_t Size = std::exchange(Gathered, 0);
    return WriteAll(Gathering, Size);
}

int TReplacingFile::WriteAll(const unsigned char* Bytes, size_t Size) noexcept
{
    size_t Done = 0;
    while (Done < Size) {
        const ssize_t Wrote = ::write(Descriptor.Get(), Bytes + Done, Size - Done);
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
    // A failed write shows at the commit, whose write fails the same way.
    if (Descriptor && WriteGathered() == 0)
        ::sync_file_range(Descriptor.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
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
    ThrowFileError<EWriteError>(WriteErrorFormat, Shown, Error);
}

void TReplacingFile::ThrowFolderFlushError(int Error) const
{
    const std::string Done = Existed ? "It was replaced" : "It was created";
    throw EWriteError(
        FileErrorMessage(WriteErrorFormat, Shown, Done + ", but may not be on disk yet: " + SystemReason(Error)),
        Error);
}

void TReplacingFile::Commit(TFolderFlush Flush)
{
    if (const int Error = WriteGathered())
        ThrowWriteError(Error);
    if (Mode != TReplaceMode::Through && ::fsync(Descriptor.Get()) != 0 && errno != EINVAL && errno != EROFS)
        ThrowWriteError(errno);
    (void)PublishFlushed(TKeepReplaced::No, Flush);
}

TDescriptor TReplacingFile::PublishFlushed(TKeepReplaced Keep, TFolderFlush Flush)
{
    if (const int Error = WriteGathered())
        ThrowWriteError(Error);
    const bool Placed = Mode == TReplaceMode::Unnamed && PlaceUnnamed();
    if (const int Error = Descriptor.Close()) {
        if (Placed)
            ::unlinkat(FolderDescriptor, TargetName.c_str(), 0);
        ThrowWriteError(Error);
    }
    if (Mode == TReplaceMode::Through)
        return {};
    TDescriptor Old = Placed ? TDescriptor() : RenameOver(Keep);
    if (Flush == TFolderFlush::WithCommit) {
        if (const int Error = FlushFolder())
            ThrowFolderFlushError(Error);
    }
    return Old;
}

// Gives the unnamed temporary the target's name when there is no target;
// true then. Otherwise it gets a temporary name, to be renamed over it.
bool TReplacingFile::PlaceUnnamed()
{
    const int Folder = FolderDescriptor;
    const int Handle = Descriptor.Get();
    int Error = Existed ? EEXIST : LinkTemporary(Handle, Folder, TargetName, TLinkName::Target, TemporaryName, Listed);
    if (Error == 0)
        return true;
    // A target that appeared meanwhile is kept as one that was there.
    if (Error == EEXIST && WithExisting == TExisting::Keep)
        ThrowKept();
    if (Error == EEXIST)
        Error = LinkTemporary(Handle, Folder, TargetName, TLinkName::Temporary, TemporaryName, Listed);
    if (Error != 0)
        ThrowCreateError(Shown, Error);
    Mode = TReplaceMode::Named;
    return false;
}

TDescriptor TReplacingFile::RenameOver(TKeepReplaced Keep)
{
    // A path handle needs no permission and leaves the file's times alone.
    TDescriptor Old(Keep == TKeepReplaced::Yes
            ? ::openat(FolderDescriptor, TargetName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)
            : -1);
    if (WithExisting == TExisting::Keep)
        RenameBeside();
    else if (::renameat(FolderDescriptor, TemporaryName.c_str(), FolderDescriptor, TargetName.c_str()) != 0)
        ThrowCreateError(Shown, errno);
    TemporaryName.clear();
    Listed.Forget();
    return Old;
}

// Gives the named temporary the target's name only while no file has it.
// Where the file system cannot rename so, a second link is made and the
// temporary name removed: a link too fails on a name that exists.
void TReplacingFile::RenameBeside()
{
    const int Folder = FolderDescriptor;
    int Error
        = ::renameat2(Folder, TemporaryName.c_str(), Folder, TargetName.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (Error == EINVAL || Error == ENOSYS) {
        Error = ::linkat(Folder, TemporaryName.c_str(), Folder, TargetName.c_str(), 0) == 0 ? 0 : errno;
        if (Error == 0)
            ::unlinkat(Folder, TemporaryName.c_str(), 0);
    }
    if (Error == EEXIST)
        ThrowKept();
    if (Error != 0)
        ThrowCreateError(Shown, Error);
}

void TReplacingFile::ThrowKept()
{
    Discard();
    throw ETargetKept(FileErrorMessage(CreateErrorFormat, Shown, "It exists already"));
}

int TReplacingFile::FlushFolder() const noexcept
{
    if (FolderDescriptor < 0)
        return 0;
    const TDescriptor Folder(::openat(FolderDescriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!Folder)
        return errno == EACCES || errno == EPERM ? 0 : errno;
    return ::fsync(Folder.Get()) != 0 && errno != EINVAL && errno != EROFS ? errno : 0;
}

void WriteFileReplacing(const std::string& FileName, const void* Data, size_t Size)
{
    TReplacingFile File(FileName);
    File.Write(Data, Size);
    File.Commit();
}
