#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A file opened for reading only, with no sharing: the open takes an
// exclusive advisory lock and fails when another program holds one.
// Only regular files are accepted; a directory, FIFO or device is refused
// without blocking.
class TFileStream {
public:
    // Throws EFOpenError ("Cannot open file "<full path>". <reason>").
    explicit TFileStream(const std::string& FileName);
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

private:
    std::string Path;
    int Handle = -1;
    int64_t FileSize = 0;
    int64_t Position = 0;
};
