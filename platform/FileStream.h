#pragma once

#include "platform/Descriptor.h"
#include "platform/MappedFile.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>

// Who else may use a file while a stream has it open.
enum class TFileSharing {
    // Nobody: the open takes an exclusive advisory lock and fails when
    // another program holds any.
    None,
    // Everyone: no lock is taken, so that nobody who can read the file can
    // hold its reading up; CheckUnchanged notices a change instead.
    Everyone,
};

// What a stream makes of a name that leads to a pipe (a FIFO, "/dev/stdin"
// on a pipe, a shell's "<(...)").
enum class TPipeInput {
    // Refused, as a program that must not wait for a writer does.
    Refused,
    // Read to its end first, as cat reads it.
    Copied,
};

// A file opened for reading only, with no sharing unless asked for. A
// regular file is read where it is; one whose size the system does not know
// (size 0 with contents, or on procfs or sysfs, whose sizes are made up) is
// first copied to an unlinked temporary file, and so is a pipe when asked
// for; a directory, a device or a socket is refused without blocking.
class TFolderCache;

class TFileStream {
public:
    // Throws EFOpenError ("Cannot open file "<full path>". <reason>"), and,
    // while copying, EReadError or EWriteError. A copy stops a little past
    // CopyLimit bytes. With Folders, the name is resolved in the folders it
    // keeps.
    explicit TFileStream(const std::string& FileName, TFileSharing Sharing = TFileSharing::None,
        TPipeInput Pipes = TPipeInput::Refused, int64_t CopyLimit = INT64_MAX, TFolderCache* Folders = nullptr);
    // Takes Descriptor, an open regular file, over; Shown names it in messages.
    TFileStream(TDescriptor Descriptor, const std::string& Shown, TFileSharing Sharing);
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // The file's size in bytes when it was opened.
    int64_t Size() const { return FileSize; }

    // Copies up to Count bytes from byte Offset into Buffer and returns the
    // number copied; fewer only at the end of the file, and never past the
    // size the file had when it was opened. The rest of Buffer is left
    // untouched. Several threads may read different parts at once. Throws
    // EReadError when the system fails, and when the mapped file was
    // truncated meanwhile.
    size_t ReadAt(int64_t Offset, void* Buffer, size_t Count) const;

    // The file's Size() bytes where a regular file is mapped into memory,
    // else nullptr (a copy of a pipe is mapped too; a file that the system
    // does not map is read with ReadAt alone). Read in place, they are valid
    // while the stream is open; after reading, ThrowIfTruncated says whether
    // what was read is the file.
    const uint8_t* MappedBytes() const { return Mapping.Data(); }
    // Gives up the pages of the mapped bytes [Offset, Offset + Count), read
    // and no longer needed; they stay valid, and are read anew when read
    // again.
    void ReleaseMapped(int64_t Offset, size_t Count) const noexcept { Mapping.Release(Offset, Count); }
    // Throws EReadError ("The file changed while it was read") when a page
    // of the mapped file went away under its readers.
    void ThrowIfTruncated() const;

    const std::string& FileName() const { return Path; }

    // Whether FileName, its links followed, is the very file this stream
    // reads (the file named, not the copy of a pipe).
    bool IsFile(const std::string& FileName) const;
    // The device and inode of the file named.
    dev_t DeviceNumber() const { return Device; }
    ino_t InodeNumber() const { return Inode; }

    // Throws EReadError when the file's size, modification time or change
    // time are no longer those it had when it was opened: what was read may
    // mix old and new contents. The change time catches a writer that puts
    // the modification time back; a change within the file system's time
    // granularity that keeps the size cannot be told.
    // A truncation noticed while the file was mapped counts as a change.
    void CheckUnchanged() const;

private:
    void Open(TFileSharing Sharing, TPipeInput Pipes, int64_t CopyLimit, TFolderCache* Folders = nullptr);

    std::string Path;
    TDescriptor Handle;
    int64_t FileSize = 0;
    dev_t Device = 0;
    ino_t Inode = 0;
    timespec Modified {};
    timespec Changed {};
    TMappedFile Mapping;
};

// Copies what Source gives from its position to its end into an unlinked
// temporary file in $TMPDIR (or /tmp), stopping once more than Limit bytes
// came; returns the copy. Shown names Source in messages. Throws EReadError
// or EWriteError.
TDescriptor CopyToTemporary(int Source, const std::string& Shown, int64_t Limit);

// The bytes all copies of this process have read so far, for a progress
// line while a pipe is copied; safe to read from any thread.
int64_t BytesCopiedToTemporaries() noexcept;

inline constexpr const char* ChangedWhileReadText = "The file changed while it was read";
