#pragma once

#include "platform/Descriptor.h"
#include "platform/Errors.h"
#include "platform/Temporaries.h"

#include <cstddef>
#include <string>
#include <sys/stat.h>

// How a TReplacingFile puts its bytes in place.
enum class TReplaceMode {
    // Straight to a pipe, a device or a descriptor; nothing is renamed.
    Through,
    // From a temporary with no name yet, which gets the target's name at
    // once when the target does not exist, and is renamed over it otherwise.
    Unnamed,
    // From a named temporary beside the target, renamed over it.
    Named,
};

// Whether a commit flushes the target's folder itself.
enum class TFolderFlush {
    WithCommit,
    // The caller flushes it, once for several files (FlushFolder).
    ByCaller,
};

// Whether PublishFlushed keeps a handle of the file it replaced.
enum class TKeepReplaced { No, Yes };

// What a TReplacingFile does with a target that exists, as a regular file
// or a FIFO.
enum class TExisting {
    Replace,
    // Leaves it alone, unopened, also when it appears while the picture is
    // written: the commit never replaces a name (ETargetKept).
    Keep,
};

// The target was left alone, as TExisting::Keep asks: not a failure.
class ETargetKept : public Exception {
    using Exception::Exception;
};

// A file that is replaced whole or not at all: the bytes go to a temporary
// file in the target's folder, are flushed to disk by Commit, and only then is
// the temporary renamed over the target, and the folder flushed so that the
// new name lasts too. Every part of the name is looked at once and the folder
// is kept open, so that the file is placed in the folder that was checked.
// Symbolic links are followed and the file they lead to is replaced, but not
// a stranger's link in a shared sticky folder, in any part of the name; nor
// is a stranger's FIFO or file planted there written to or replaced. An
// existing file keeps its permissions, but never set-user-ID or set-group-ID.
// Without a successful Commit the temporary is removed and the target is left
// as it was.
// A target that is not a regular file (a pipe, a character device) and a
// name of a descriptor ("/dev/stdout", "/dev/fd/N") are written straight
// through instead, never renamed over; a terminal is refused, and so is a
// FIFO that nobody reads, which would hold the writer up for good.
class TFolderCache;

// What a TReplacingFile asks of the file it would replace or write into,
// once it is found and before anything is written.
class TTargetCheck {
public:
    // Why Target may not be written, or null.
    virtual const char* Refusal(const struct stat& Target) const = 0;

protected:
    ~TTargetCheck() = default;
};

class TReplacingFile {
public:
    // Throws EFCreateError when the file cannot be created, or Check (when
    // not null) refuses the target, ETargetKept when Policy says to keep the
    // target that exists. With Folders, the name is resolved in the folders
    // it keeps, which must outlive the file.
    explicit TReplacingFile(const std::string& FileName, TExisting Policy = TExisting::Replace,
        TFolderCache* Folders = nullptr, const TTargetCheck* Check = nullptr);
    ~TReplacingFile();
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;

    // Appends Size bytes to the temporary file; returns 0 or the errno of the
    // failed write. Never throws, so that C callbacks may call it. The
    // pieces of a file of a few kilobytes are gathered and written together,
    // at the latest by WriteGathered, StartWriteBack, Commit or
    // PublishFlushed; a write that fails then fails those. Past that size
    // each piece is written as it comes.
    int Append(const void* Data, size_t Size) noexcept;

    // Writes what Append gathered; returns 0 or the errno of the write.
    int WriteGathered() noexcept;

    // Asks the system to start writing what was appended to disk, without
    // waiting for it, so that the commit's flush has less left to wait for.
    // A failure shows at the commit.
    void StartWriteBack() noexcept;

    // Appends, throwing EWriteError when writing fails.
    void Write(const void* Data, size_t Size);

    // Flushes, closes and renames the temporary over the target, and flushes
    // the folder unless the caller will. Throws EWriteError or EFCreateError;
    // the target is then unchanged, unless only the flush of its folder
    // failed (ThrowFolderFlushError's message); ETargetKept when a target
    // to keep appeared meanwhile.
    void Commit(TFolderFlush Flush = TFolderFlush::WithCommit);

    // "Cannot write file "<full path>". <reason>" for an errno from Append;
    // std::bad_alloc for ENOMEM, the memory having run out, not the file.
    [[noreturn]] void ThrowWriteError(int Error) const;

    // The write error of a folder whose flush failed once the target was
    // replaced: it says so, and that the file may not be on disk yet.
    [[noreturn]] void ThrowFolderFlushError(int Error) const;

    // The temporary's handle while it is open, for flushing several files
    // together once WriteGathered has written everything; -1 after Commit
    // or PublishFlushed.
    int Handle() const noexcept { return Descriptor.Get(); }

    // The folder the target is in, as shown; empty for a file written
    // straight through.
    const std::string& Folder() const { return FolderName; }

    // Flushes the folder's entries to disk; returns 0 or an errno value. A
    // folder that may not be read cannot be flushed and is left alone.
    int FlushFolder() const noexcept;

    // Closes and renames the temporary over the target once the caller has
    // flushed it to disk, and flushes the folder unless the caller will.
    // With TKeepReplaced::Yes, returns a path handle of the file it replaced,
    // holding its blocks until the caller closes it. Throws as Commit does.
    TDescriptor PublishFlushed(TKeepReplaced Keep, TFolderFlush Flush = TFolderFlush::WithCommit);

private:
    void CheckExisting(const TTargetCheck* Check);
    void CheckTarget(const TTargetCheck* Check, int Handle) const;
    TDescriptor OpenChecked() const;
    void WriteThrough(TDescriptor Opened);
    void CreateBeside();
    bool PlaceUnnamed();
    TDescriptor RenameOver(TKeepReplaced Keep);
    void RenameBeside();
    [[noreturn]] void ThrowKept();
    void Discard() noexcept;
    int WriteAll(const unsigned char* Bytes, size_t Size) noexcept;

    // Pieces up to this size are gathered.
    static constexpr size_t GatheredBytes = 8192;

    std::string Shown;
    // The folder, when the file keeps it open itself.
    TDescriptor FolderHandle;
    // The folder's descriptor, FolderHandle's or one a TFolderCache keeps.
    int FolderDescriptor = -1;
    std::string FolderName;
    std::string TargetName;
    // Empty while the temporary has no name; relative to the folder.
    std::string TemporaryName;
    TListedTemporary Listed;
    TDescriptor Descriptor;
    TReplaceMode Mode = TReplaceMode::Named;
    TExisting WithExisting = TExisting::Replace;
    // The target as it was checked, when it existed.
    bool Existed = false;
    struct stat Existing = {};
    size_t Gathered = 0;
    bool PastGathering = false;
    unsigned char Gathering[GatheredBytes];
};

// Writes Size bytes to FileName through a TReplacingFile.
// Throws EFCreateError when the file cannot be created and EWriteError when
// writing or flushing fails.
void WriteFileReplacing(const std::string& FileName, const void* Data, size_t Size);
