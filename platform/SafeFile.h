#pragma once

#include "platform/Temporaries.h"

#include <cstddef>
#include <string>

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

    // Asks the system to start writing what was appended to disk, without
    // waiting for it, so that the commit's flush has less left to wait for.
    // A failure shows at the commit.
    void StartWriteBack() noexcept;

    // Appends, throwing EWriteError when writing fails.
    void Write(const void* Data, size_t Size);

    // Flushes, closes and renames the temporary over the target, and with
    // FlushFolderToo flushes the folder, so that the new name lasts too.
    // Throws EWriteError or EFCreateError; the target is then unchanged,
    // unless only the flush of its folder failed.
    void Commit(bool FlushFolderToo = true);

    // "Cannot write file "<full path>". <reason>" for an errno from Append;
    // std::bad_alloc for ENOMEM, the memory having run out, not the file.
    [[noreturn]] void ThrowWriteError(int Error) const;

    // The temporary's handle while it is open, for flushing several files
    // together; -1 after Commit or PublishFlushed.
    int Handle() const noexcept { return Descriptor; }

    // The folder the target is in; empty for a file written straight through.
    const std::string& Folder() const { return FolderName; }

    // Closes and renames the temporary over the target once the caller has
    // flushed it to disk, and with FlushFolderToo flushes the folder. With
    // KeepReplaced, returns a path handle of the file it replaced, holding
    // its blocks until the caller closes it; -1 otherwise. Throws EWriteError
    // or EFCreateError; the target is then unchanged, unless only the flush
    // of its folder failed.
    int PublishFlushed(bool KeepReplaced, bool FlushFolderToo = true);

private:
    // Writes straight to Opened, a pipe or a device, instead of replacing.
    void WriteThrough(int Opened);

    std::string Shown;
    std::string Target;
    std::string FolderName;
    // Empty while the temporary has no name.
    std::string TemporaryName;
    TListedTemporary Listed;
    int Descriptor = -1;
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
