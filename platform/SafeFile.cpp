#include "SafeFile.h"

#include "Errors.h"
#include "Targets.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <linux/magic.h>
#include <map>
#include <new>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Replaced files freed together: threads beyond the first take this many each.
constexpr size_t FilesPerFreeingThread = 8;
constexpr size_t MaxFreeingThreads = 4;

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

// File systems whose syncfs writes every file's data and metadata and
// flushes the device, as fsync does for one file. Others (network and user
// space file systems, for instance) may do less, so their files are flushed
// one by one.
bool FlushesWholeFileSystem(int Handle)
{
    struct statfs System { };
    if (::fstatfs(Handle, &System) != 0)
        return false;
    switch (static_cast<unsigned long>(System.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// sync_file_range fails so where the file system has no page cache to write.
bool RangeSyncUnsupported(int Error)
{
    return Error == EINVAL || Error == ENOSYS || Error == ESPIPE || Error == EOPNOTSUPP;
}

[[noreturn]] void ThrowCreateError(const std::string& Shown, const std::string& Reason)
{
    throw EFCreateError(FileErrorMessage(CreateErrorFormat, Shown, Reason));
}

} // namespace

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
    Handle = CreateTemporary(FolderName, S_IRUSR | S_IWUSR, TemporaryName, Listed);
    if (Handle < 0)
        ThrowCreateError(Shown, SystemReason(errno));
    Unnamed = TemporaryName.empty();

    // The permissions are carried over, but not the right to run as the
    // file's owner or group: the new file's contents are not the old one's.
    const mode_t Mode = Existed ? (Existing.st_mode & 01777) : DefaultMode();
    if (Existed && (Existing.st_uid != ::geteuid() || Existing.st_gid != ::getegid())) {
        // Keeping the owner is possible only for root; the group, often.
        if (::fchown(Handle, Existing.st_uid, Existing.st_gid) != 0)
            (void)!::fchown(Handle, static_cast<uid_t>(-1), Existing.st_gid);
    }
    if (::fchmod(Handle, Mode) != 0) {
        const int Error = errno;
        ::close(Handle);
        Handle = -1;
        if (!Unnamed)
            ::unlink(TemporaryName.c_str());
        ThrowCreateError(Shown, SystemReason(Error));
    }
}

void TReplacingFile::WriteThrough(int Opened)
{
    Direct = true;
    Handle = Opened;
    // A picture on a terminal is only noise, and may drive it.
    if (::isatty(Handle)) {
        ::close(Handle);
        Handle = -1;
        ThrowCreateError(Shown, "It is a terminal");
    }
}

TReplacingFile::~TReplacingFile()
{
    if (Handle >= 0)
        ::close(Handle);
    if (!TemporaryName.empty())
        ::unlink(TemporaryName.c_str());
    Listed.Forget();
}

int TReplacingFile::Append(const void* Data, size_t Size) noexcept
{
    if (Handle < 0)
        return EBADF;
    const auto* Bytes = static_cast<const unsigned char*>(Data);
    size_t Done = 0;
    while (Done < Size) {
        const ssize_t Wrote = ::write(Handle, Bytes + Done, Size - Done);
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

void TReplacingFile::Write(const void* Data, size_t Size)
{
    if (const int Error = Append(Data, Size))
        ThrowWriteError(Error);
}

void TReplacingFile::ThrowWriteError(int Error) const
{
    throw EWriteError(FileErrorMessage(WriteErrorFormat, Shown, SystemReason(Error)));
}

void TReplacingFile::Commit()
{
    Flush();
    Publish(nullptr, true);
}

void TReplacingFile::Flush()
{
    if (Handle < 0)
        ThrowWriteError(EBADF);
    if (!Direct && ::fsync(Handle) != 0 && errno != EINVAL && errno != EROFS)
        ThrowWriteError(errno);
}

void TReplacingFile::Publish(TReplacedFiles* Replaced, bool FlushFolderToo)
{
    // A new target gets the unnamed file's name at once; an existing one is
    // replaced by a rename from a temporary name.
    bool Placed = false;
    if (Unnamed && !Direct) {
        int Error = Existed ? EEXIST : LinkTemporary(Handle, FolderName, Target, true, TemporaryName, Listed);
        Placed = Error == 0;
        if (Error == EEXIST)
            Error = LinkTemporary(Handle, FolderName, Target, false, TemporaryName, Listed);
        if (Error != 0)
            ThrowCreateError(Shown, SystemReason(Error));
    }
    const int Closed = ::close(Handle);
    Handle = -1;
    if (Closed != 0) {
        const int Error = errno;
        if (Placed)
            ::unlink(Target.c_str());
        ThrowWriteError(Error);
    }
    if (Direct || Placed) {
        if (Placed && FlushFolderToo)
            if (const int Error = FlushFolder(FolderName))
                ThrowWriteError(Error);
        return;
    }
    // A path handle needs no permission and leaves the file's times alone.
    const int Old = Replaced ? ::open(Target.c_str(), O_PATH | O_CLOEXEC) : -1;
    if (::rename(TemporaryName.c_str(), Target.c_str()) != 0) {
        const int Error = errno;
        if (Old >= 0)
            ::close(Old);
        ThrowCreateError(Shown, SystemReason(Error));
    }
    TemporaryName.clear();
    Listed.Forget();
    if (Old >= 0) {
        try {
            Replaced->Handles.push_back(Old);
        } catch (const std::bad_alloc&) {
            ::close(Old);
        }
    }
    if (FlushFolderToo)
        if (const int Error = FlushFolder(FolderName))
            ThrowWriteError(Error);
}

int FlushFolder(const std::string& Folder)
{
    const int Handle = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Handle < 0)
        return errno == EACCES || errno == EPERM ? 0 : errno;
    int Error = 0;
    if (::fsync(Handle) != 0 && errno != EINVAL && errno != EROFS)
        Error = errno;
    ::close(Handle);
    return Error;
}

void TReplacedFiles::Take(TReplacedFiles& Other) noexcept
{
    try {
        Handles.insert(Handles.end(), Other.Handles.begin(), Other.Handles.end());
        Other.Handles.clear();
    } catch (const std::bad_alloc&) {
        // Freed now instead of later.
        Other.Release();
    }
}

void TReplacedFiles::Release() noexcept
{
    // Freeing a file's blocks waits for the disk (for a discard, say); a few
    // at once keep more of the disk's queue busy.
    const size_t Helpers = std::min(Handles.size() / FilesPerFreeingThread, MaxFreeingThreads - 1);
    std::vector<std::thread> Threads;
    auto Close = [this, Stride = Helpers + 1](size_t First) {
        for (size_t Index = First; Index < Handles.size(); Index += Stride)
            ::close(Handles[Index]);
    };
    size_t First = 1;
    try {
        for (; First <= Helpers; ++First)
            Threads.emplace_back(Close, First);
    } catch (const std::exception&) {
        // The files not taken by a thread are closed here.
    }
    for (size_t Index = 0; Index < Handles.size(); Index += Helpers + 1)
        ::close(Handles[Index]);
    for (size_t Left = First; Left <= Helpers; ++Left)
        Close(Left);
    for (std::thread& Thread : Threads)
        Thread.join();
    Handles.clear();
}

std::vector<std::exception_ptr> TReplacingFile::CommitTogether(
    const std::vector<TReplacingFile*>& Files, TReplacedFiles& Replaced)
{
    std::vector<std::exception_ptr> Failures(Files.size());
    auto Attempt = [&](size_t Index, auto Step) {
        try {
            Step();
        } catch (...) {
            Failures[Index] = std::current_exception();
        }
    };

    // Files flushed together: their data is written and waited for one by
    // one, which reports each file's own write errors, and then one syncfs
    // writes the metadata they share (inode table and folder blocks) and
    // empties the device's cache once. A flush per file would write those
    // shared blocks once per file, one file after another.
    std::vector<size_t> Together;
    for (size_t Index = 0; Index < Files.size(); ++Index) {
        const int Handle = Files[Index]->Handle;
        if (Files.size() > 1 && Handle >= 0 && FlushesWholeFileSystem(Handle)) {
            Together.push_back(Index);
            (void)::sync_file_range(Handle, 0, 0, SYNC_FILE_RANGE_WRITE);
        } else {
            Attempt(Index, [&] {
                Files[Index]->Flush();
                Files[Index]->Publish(nullptr, false);
            });
        }
    }
    std::vector<size_t> Written;
    for (const size_t Index : Together) {
        TReplacingFile& File = *Files[Index];
        constexpr unsigned AllWritten
            = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
        if (::sync_file_range(File.Handle, 0, 0, AllWritten) == 0)
            Written.push_back(Index);
        else if (RangeSyncUnsupported(errno))
            Attempt(Index, [&] {
                File.Flush();
                File.Publish(nullptr, false);
            });
        else
            Attempt(Index, [&, Error = errno] { File.ThrowWriteError(Error); });
    }
    // One syncfs for each file system the files are on, followed links
    // possibly leading to several. A failed syncfs may have lost the metadata
    // of any file on that file system: none of those replaces its target.
    std::map<dev_t, int> Synced;
    for (const size_t Index : Written) {
        TReplacingFile& File = *Files[Index];
        struct stat Status { };
        if (::fstat(File.Handle, &Status) != 0) {
            Attempt(Index, [&, Error = errno] { File.ThrowWriteError(Error); });
            continue;
        }
        const auto [System, First] = Synced.try_emplace(Status.st_dev, 0);
        if (First && ::syncfs(File.Handle) != 0)
            System->second = errno;
        if (System->second != 0)
            Attempt(Index, [&, Error = System->second] { File.ThrowWriteError(Error); });
        else
            Attempt(Index, [&] { File.Publish(&Replaced, false); });
    }
    // The new names last once their folders are flushed, each folder once.
    std::map<std::string, int> Folders;
    for (size_t Index = 0; Index < Files.size(); ++Index) {
        TReplacingFile& File = *Files[Index];
        if (Failures[Index] || File.Direct)
            continue;
        const auto [Folder, First] = Folders.try_emplace(File.FolderName, 0);
        if (First)
            Folder->second = FlushFolder(File.FolderName);
        if (Folder->second != 0)
            Attempt(Index, [&, Error = Folder->second] { File.ThrowWriteError(Error); });
    }
    return Failures;
}

void WriteFileReplacing(const std::string& FileName, const void* Data, size_t Size)
{
    TReplacingFile File(FileName);
    File.Write(Data, Size);
    File.Commit();
}
