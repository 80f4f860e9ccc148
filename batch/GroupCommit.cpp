#include "batch/internal/GroupCommit.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <new>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

namespace {

// Replaced files freed together: threads beyond the first take this many each.
constexpr size_t FilesPerFreeingThread = 8;
constexpr size_t MaxFreeingThreads = 4;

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

// One group's commit, each file's failure kept apart from the others'.
class TGroupCommit {
public:
    TGroupCommit(const std::vector<TReplacingFile*>& Members, TReplacedFiles& Held)
        : Files(Members)
        , Replaced(Held)
        , Failures(Members.size())
    {
        // Everything is allocated up front: once a file is committed, no
        // lack of memory can make it look failed.
        Together.reserve(Files.size());
        Written.reserve(Files.size());
        Synced.reserve(Files.size());
        Folders.reserve(Files.size());
    }

    std::vector<std::exception_ptr> Run()
    {
        StartWriting();
        AwaitWritten();
        SyncAndPublish();
        FlushFolders();
        return std::move(Failures);
    }

private:
    template <typename TStep> void Attempt(size_t Index, TStep Step)
    {
        try {
            Step();
        } catch (...) {
            Failures[Index] = std::current_exception();
        }
    }

    // Files flushed together: their data is written and waited for one by
    // one, which reports each file's own write errors, and then one syncfs
    // writes the metadata they share (inode table and folder blocks) and
    // empties the device's cache once. A flush per file would write those
    // shared blocks once per file, one file after another.
    void StartWriting()
    {
        for (size_t Index = 0; Index < Files.size(); ++Index) {
            const int Handle = Files[Index]->Handle();
            if (Files.size() > 1 && Handle >= 0 && FlushesWholeFileSystem(Handle)) {
                Together.push_back(Index);
                (void)::sync_file_range(Handle, 0, 0, SYNC_FILE_RANGE_WRITE);
            } else {
                Attempt(Index, [&] { Files[Index]->Commit(TFolderFlush::ByCaller); });
            }
        }
    }

    void AwaitWritten()
    {
        constexpr unsigned AllWritten
            = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
        for (const size_t Index : Together) {
            TReplacingFile& File = *Files[Index];
            if (::sync_file_range(File.Handle(), 0, 0, AllWritten) == 0)
                Written.push_back(Index);
            else if (RangeSyncUnsupported(errno))
                Attempt(Index, [&] { File.Commit(TFolderFlush::ByCaller); });
            else
                Attempt(Index, [&, Error = errno] { File.ThrowWriteError(Error); });
        }
    }

    // One syncfs for each file system the files are on, followed links
    // possibly leading to several. A failed syncfs may have lost the metadata
    // of any file on that file system: none of those replaces its target.
    void SyncAndPublish()
    {
        for (const size_t Index : Written) {
            TReplacingFile& File = *Files[Index];
            struct stat Status { };
            if (::fstat(File.Handle(), &Status) != 0) {
                Attempt(Index, [&, Error = errno] { File.ThrowWriteError(Error); });
                continue;
            }
            const int Error = SyncOnce(Status.st_dev, File.Handle());
            if (Error != 0)
                Attempt(Index, [&] { File.ThrowWriteError(Error); });
            else
                Attempt(Index,
                    [&] { Replaced.Hold(File.PublishFlushed(TKeepReplaced::Yes, TFolderFlush::ByCaller).Release()); });
        }
    }

    // The new names last once their folders are flushed: each folder once,
    // after every rename into it. A failed flush fails the files of that
    // folder, whose new names may be lost.
    void FlushFolders()
    {
        for (size_t Index = 0; Index < Files.size(); ++Index) {
            const std::string& Folder = Files[Index]->Folder();
            if (Failures[Index] || Folder.empty())
                continue;
            int Error = -1;
            for (const auto& [Known, KnownError] : Folders)
                if (*Known == Folder)
                    Error = KnownError;
            if (Error < 0) {
                Error = Files[Index]->FlushFolder();
                Folders.emplace_back(&Folder, Error);
            }
            if (Error != 0)
                Attempt(Index, [&] { Files[Index]->ThrowFolderFlushError(Error); });
        }
    }

    // Syncs the file system Device once, through Handle; returns the errno of
    // its syncfs, or 0.
    int SyncOnce(dev_t Device, int Handle) noexcept
    {
        for (const auto& [Known, Error] : Synced)
            if (Known == Device)
                return Error;
        Synced.emplace_back(Device, ::syncfs(Handle) != 0 ? errno : 0);
        return Synced.back().second;
    }

    const std::vector<TReplacingFile*>& Files;
    TReplacedFiles& Replaced;
    std::vector<std::exception_ptr> Failures;
    std::vector<size_t> Together;
    std::vector<size_t> Written;
    std::vector<std::pair<dev_t, int>> Synced;
    std::vector<std::pair<const std::string*, int>> Folders;
};

} // namespace

void TReplacedFiles::Hold(int Handle) noexcept
{
    if (Handle < 0)
        return;
    try {
        Handles.push_back(Handle);
    } catch (const std::bad_alloc&) {
        ::close(Handle);
    }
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

std::vector<std::exception_ptr> CommitTogether(const std::vector<TReplacingFile*>& Files, TReplacedFiles& Replaced)
{
    return TGroupCommit(Files, Replaced).Run();
}
