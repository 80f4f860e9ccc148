#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include <ctime>

// Who else may read a file while a stream has it open.
enum class TFileSharing {
    // Nobody: the open takes an exclusive advisory lock and fails when
    // another program holds any.
    None,
    // Other readers: the open takes a shared lock and fails only when
    // another program holds the exclusive one.
    Readers,
};

// A file opened for reading only, with no sharing unless asked for.
// Only regular files are accepted; a directory, FIFO or device is refused
// without blocking.
class TFileStream {
public:
    // Throws EFOpenError ("Cannot open file "<full path>". <reason>").
    explicit TFileStream(const std::string& FileName, TFileSharing Sharing = TFileSharing::None);
    // Takes Descriptor, an open file, over; Shown names it in messages.
    TFileStream(int Descriptor, const std::string& Shown, TFileSharing Sharing);
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // The file's size in bytes when it was opened.
    int64_t Size() const { return FileSize; }

    // Copies up to Count bytes from the current position into Buffer and
    // returns the number copied; fewer only at the end of the file, and
    // never past the size the file had when it was opened. The rest of
    // Buffer is left untouched. Throws EReadError when the system fails.
    size_t Read(void* Buffer, size_t Count);

    // Like Read, but from byte Offset, leaving the current position alone;
    // several threads may read different parts at once.
    size_t ReadAt(int64_t Offset, void* Buffer, size_t Count) const;

    const std::string& FileName() const { return Path; }

    // Whether FileName, its links followed, is the very file this stream reads.
    bool IsFile(const std::string& FileName) const;
    // Whether Descriptor is open on the very file this stream reads.
    bool IsFile(int Descriptor) const;

    // Throws EReadError when the file's size or modification time are no
    // longer those it had when it was opened: what was read may mix old and
    // new contents.
    void CheckUnchanged() const;

private:
    void Open(TFileSharing Sharing);

    std::string Path;
    int Handle = -1;
    int64_t FileSize = 0;
    int64_t Position = 0;
    dev_t Device = 0;
    ino_t Inode = 0;
    timespec Modified {};
};

inline constexpr const char* ChangedWhileReadText = "The file changed while it was read";
