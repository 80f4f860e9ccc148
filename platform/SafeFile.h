#pragma once

#include "platform/Temporaries.h"

#include <cstddef>
#include <exception>
#include <string>
#include <utility>
#include <vector>

// Files that commits replaced, still held: a file's blocks are freed when its
// last handle closes, which some file systems make slow (ext4 mounted with
// discard trims them on the device then), so a batch frees them off its
// commits. The destructor closes whatever is left.
class TReplacedFiles {
public:
    TReplacedFiles() = default;
    ~TReplacedFiles() { Release(); }
    TReplacedFiles(TReplacedFiles&& Other) noexcept
        : Handles(std::move(Other.Handles))
    {
        Other.Handles.clear();
    }
    TReplacedFiles& operator=(const TReplacedFiles&) = delete;

    bool Empty() const { return Handles.empty(); }
    // Moves Other's files into this one.
    void Take(TReplacedFiles& Other) noexcept;
    // Closes the files, freeing them.
    void Release() noexcept;

private:
    friend class TReplacingFile;
    std::vector<int> Handles;
};

// A file that is replaced whole or not at all: the bytes go to a temporary
// file in the target's folder, are flushed to disk by Commit, and only then is
// the temporary renamed over the target, and the folder flushed so that the
// new name lasts too. A symbolic link is followed and the file it points at is
// replaced (not a stranger's link in a shared sticky folder, though); an
// existing file keeps its permissions, but never set-user-ID or set-group-ID.
// Without a successful Commit the temporary is removed and the target is left
// as it was.
// A target that is not a regular file (a pipe, a character device) and a
// name of a descriptor ("/dev/stdout", "/dev/fd/N") are written straight
// through instead, never renamed over; a terminal is refused.
class TReplacingFile {
public:
    // Throws EFCreateError when the file cannot be created.
    explicit TReplacingFile(const std::string& FileName);
    ~TReplacingFile();
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;

    // Appends Size bytes to the temporary file; returns 0 or the errno of the
    // failed write. Never throws, so that C callbacks may call it.
    int Append(const void* Data, size_t Size) noexcept;

    // Appends, throwing EWriteError when writing fails.
    void Write(const void* Data, size_t Size);

    // Flushes, closes and renames the temporary over the target.
    // Throws EWriteError or EFCreateError; the target is then unchanged,
    // unless only the flush of its folder failed.
    void Commit();

    // The folder the target is in.
    const std::string& Folder() const { return FolderName; }

    // "Cannot write file "<full path>". <reason>" for an errno from Append.
    [[noreturn]] void ThrowWriteError(int Error) const;

    // Commits Files, all written in full, and returns what each one's Commit
    // would have thrown, or null. Each file is on disk before it is renamed,
    // as with Commit; where the file system allows it, the files share one
    // flush of the whole file system instead of a flush each.
    // The targets they replace are held in Replaced, freed when it releases them.
    static std::vector<std::exception_ptr> CommitTogether(
        const std::vector<TReplacingFile*>& Files, TReplacedFiles& Replaced);

private:
    // Flushes the file's data to disk; throws EWriteError.
    void Flush();
    // Closes and renames the temporary over the target, once it is on disk;
    // with Replaced, the target it replaces is held there. With FlushFolder
    // the folder is flushed afterwards.
    void Publish(TReplacedFiles* Replaced, bool FlushFolder);
    // Writes straight to Opened, a pipe or a device, instead of replacing.
    void WriteThrough(int Opened);

    std::string Shown;
    std::string Target;
    std::string FolderName;
    // Empty while the temporary has no name.
    std::string TemporaryName;
    TListedTemporary Listed;
    int Handle = -1;
    bool Existed = false;
    bool Unnamed = false;
    bool Direct = false;
};

// Flushes the folder's entries to disk; returns 0 or an errno value. A folder
// that may not be read cannot be flushed and is left alone.
int FlushFolder(const std::string& Folder);

// Writes Size bytes to FileName through a TReplacingFile.
// Throws EFCreateError when the file cannot be created and EWriteError when
// writing or flushing fails.
void WriteFileReplacing(const std::string& FileName, const void* Data, size_t Size);
