#include "batch/internal/GroupCommit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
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
    struct statfs System = {};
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

// Flushes the data of the file open as Handle, and what reading it back
// needs; returns 0 or an errno value.
int FlushOwnData(int Handle) { return ::fdatasync(Handle) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno; }

// One group's commit, each file's failure kept apart from the others'.
class TGroupCommit {
public:
    TGroupCommit(const std::vector<TReplacingFile*>& Members, TReplacedFiles& Held, TFlushWay Flushing)
        : Files(Members)
        , Replaced(Held)
        , Way(Flushing)
        , Failures(Members.size())
    {
        // Everything is allocated up front: once a file is committed, no
        // lack of memory can make it look failed.
        Together.reserve(Files.size());
        Synced.reserve(Files.size());
        Folders.reserve(Files.size());
        Places.reserve(Files.size());
    }

    std::vector<std::exception_ptr> Run()
    {
        StartWriting();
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

    // Files flushed together: one syncfs writes their data and waits for
    // all of it, writes the metadata they share (inode table and folder
    // blocks) and empties the device's cache once. A flush per file would
    // write those shared blocks once per file, and waiting for each file's
    // data in turn would wait for the disk once per file.
    void StartWriting()
    {
        for (size_t Index = 0; Index < Files.size(); ++Index) {
            TReplacingFile& File = *Files[Index];
            const int Handle = File.Handle();
            if (Files.size() == 1 || Handle < 0 || !PlaceOf(Index).Whole) {
                Attempt(Index, [&] { File.Commit(TFolderFlush::ByCaller); });
            } else if (const int Error = File.WriteGathered()) {
                Attempt(Index, [&] { File.ThrowWriteError(Error); });
            } else {
                Together.push_back(Index);
            }
        }
    }

    // The file system of file Index and whether one syncfs flushes it,
    // asked once for each folder of the group.
    struct TPlace {
        dev_t Device = 0;
        int Error = 0;
        bool Whole = false;
    };
    TPlace PlaceOf(size_t Index)
    {
        const std::string& Folder = Files[Index]->Folder();
        for (const auto& [Known, Place] : Places)
            if (!Folder.empty() && *Known == Folder)
                return Place;
        TPlace Place;
        struct stat Status = {};
        Place.Error = ::fstat(Files[Index]->Handle(), &Status) == 0 ? 0 : errno;
        Place.Device = Status.st_dev;
        Place.Whole = Place.Error == 0 && FlushesWholeFileSystem(Files[Index]->Handle());
        if (!Folder.empty())
            Places.emplace_back(&Folder, Place);
        return Place;
    }

    // Whether File's own data reached the disk: after the syncfs nothing is
    // left to write, and the wait reports the file's own write errors. A
    // file whose file system cannot tell is flushed on its own instead.
    bool Written(size_t Index)
    {
        constexpr unsigned AllWritten
            = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
        TReplacingFile& File = *Files[Index];
        if (::sync_file_range(File.Handle(), 0, 0, AllWritten) == 0)
            return true;
        if (RangeSyncUnsupported(errno))
            Attempt(Index, [&] { File.Commit(TFolderFlush::ByCaller); });
        else
            Attempt(Index, [&, Error = errno] { File.ThrowWriteError(Error); });
        return false;
    }

    // One syncfs for each file system the files are on, followed links
    // possibly leading to several. A failed syncfs may have lost the metadata
    // of any file on that file system: none of those replaces its target.
    // Flushed file by file instead, every file's writes are started first,
    // so that the device works on them all while each flush waits.
    void SyncAndPublish()
    {
        const bool EachFile = Way == TFlushWay::EachFile;
        for (const size_t Index : Together)
            if (EachFile)
                Files[Index]->StartWriteBack();
        for (const size_t Index : Together) {
            TReplacingFile& File = *Files[Index];
            const TPlace Place = PlaceOf(Index);
            const int Error = Place.Error ? Place.Error
                : EachFile                ? FlushOwnData(File.Handle())
                                          : SyncOnce(Place.Device, File.Handle());
            if (Error != 0)
                Attempt(Index, [&] { File.ThrowWriteError(Error); });
            else if (EachFile || Written(Index))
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
    const TFlushWay Way;
    std::vector<std::exception_ptr> Failures;
    std::vector<size_t> Together;
    std::vector<std::pair<dev_t, int>> Synced;
    std::vector<std::pair<const std::string*, int>> Folders;
    std::vector<std::pair<const std::string*, TPlace>> Places;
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

std::vector<std::exception_ptr> CommitTogether(
    const std::vector<TReplacingFile*>& Files, TReplacedFiles& Replaced, TFlushWay Way)
{
    return TGroupCommit(Files, Replaced, Way).Run();
}

std::vector<std::exception_ptr> CommitAsChosen(
    const std::vector<TReplacingFile*>& Files, TReplacedFiles& Replaced, TFlushChoice& Choice, std::mutex* Guard)
{
    std::unique_lock<std::mutex> Lock;
    if (Guard)
        Lock = std::unique_lock(*Guard);
    const TFlushWay Way = Choice.Next();
    if (Guard)
        Lock.unlock();
    const auto Start = std::chrono::steady_clock::now();
    std::vector<std::exception_ptr> Failures = CommitTogether(Files, Replaced, Way);
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    if (Guard)
        Lock.lock();
    Choice.Took(Way, Files.size(), Seconds);
    return Failures;
}
