#pragma once

#include <cstddef>
#include <string>

// A file that is replaced whole or not at all: the bytes go to a temporary
// file in the target's folder, are flushed to disk by Commit, and only then is
// the temporary renamed over the target. A symbolic link is followed and the
// file it points at is replaced; an existing file keeps its permissions.
// Without a successful Commit the temporary is removed and the target is left
// as it was.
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

    // Flushes, closes and renames the temporary over the target.
    // Throws EWriteError or EFCreateError; the target is then unchanged.
    void Commit();

    // "Cannot write file "<full path>". <reason>" for an errno from Append.
    [[noreturn]] void ThrowWriteError(int Error) const;

    // The temporary's handle while it is open, for flushing several files
    // together; -1 after Commit or PublishFlushed.
    int Handle() const noexcept { return Descriptor; }

    // Closes and renames the temporary over the target once the caller has
    // flushed it to disk. With KeepReplaced, returns a path handle of the
    // file it replaced, holding its blocks until the caller closes it; -1
    // otherwise. Throws EWriteError or EFCreateError; the target is then unchanged.
    int PublishFlushed(bool KeepReplaced);

private:
    std::string Shown;
    std::string Target;
    std::string TemporaryName;
    int Descriptor = -1;
};

// Writes Size bytes to FileName through a TReplacingFile.
// Throws EFCreateError when the file cannot be created and EWriteError when
// writing or flushing fails.
void WriteFileReplacing(const std::string& FileName, const void* Data, size_t Size);
