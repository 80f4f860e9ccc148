#include "SafeFile.h"

#include "Errors.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Follows symbolic links to the path that is finally written, even when the
// last link points at a file that does not exist yet.
std::string ResolveTarget(const std::string& FileName)
{
    std::filesystem::path Path = FileName;
    for (int Hops = 0; Hops < 40; ++Hops) {
        char Link[PATH_MAX];
        const ssize_t Length = ::readlink(Path.c_str(), Link, sizeof Link - 1);
        if (Length < 0)
            return Path.string();
        Link[Length] = '\0';
        std::filesystem::path Next = Link;
        Path = Next.is_absolute() ? Next : Path.parent_path() / Next;
    }
    return Path.string();
}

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

[[noreturn]] void ThrowCreateError(const std::string& Shown, const std::string& Reason)
{
    throw EFCreateError(FileErrorMessage(CreateErrorFormat, Shown, Reason));
}

} // namespace

TReplacingFile::TReplacingFile(const std::string& FileName)
    : Shown(FullPath(FileName))
    , Target(ResolveTarget(FileName))
{
    struct stat Existing { };
    const bool Exists = ::stat(Target.c_str(), &Existing) == 0;
    // Only a target that does not exist yet may be created; a loop of links,
    // say, would otherwise have its last link replaced by the picture.
    if (!Exists && errno != ENOENT)
        ThrowCreateError(Shown, SystemReason(errno));
    if (Exists && S_ISDIR(Existing.st_mode))
        ThrowCreateError(Shown, SystemReason(EISDIR));
    if (Exists && !S_ISREG(Existing.st_mode))
        ThrowCreateError(Shown, "It is not a regular file");
    if (Exists && ::access(Target.c_str(), W_OK) != 0)
        ThrowCreateError(Shown, SystemReason(errno));

    const std::filesystem::path Path = Target;
    std::filesystem::path Folder = Path.parent_path();
    if (Folder.empty())
        Folder = ".";
    // Built piece by piece: GCC 12 warns wrongly about "." + a string at -O3.
    std::string Hidden = ".";
    Hidden += Path.filename().string();
    Hidden += ".XXXXXX";
    std::string Name = (Folder / Hidden).string();
    Descriptor = ::mkostemp(Name.data(), O_CLOEXEC);
    if (Descriptor < 0)
        ThrowCreateError(Shown, SystemReason(errno));
    TemporaryName = std::move(Name);

    const mode_t Mode = Exists ? (Existing.st_mode & 07777) : DefaultMode();
    if (Exists && (Existing.st_uid != ::geteuid() || Existing.st_gid != ::getegid())) {
        // Keeping the owner is possible only for root; the group, often.
        if (::fchown(Descriptor, Existing.st_uid, Existing.st_gid) != 0)
            (void)!::fchown(Descriptor, static_cast<uid_t>(-1), Existing.st_gid);
    }
    if (::fchmod(Descriptor, Mode) != 0) {
        const int Error = errno;
        ::close(Descriptor);
        Descriptor = -1;
        ::unlink(TemporaryName.c_str());
        ThrowCreateError(Shown, SystemReason(Error));
    }
}

TReplacingFile::~TReplacingFile()
{
    if (Descriptor >= 0)
        ::close(Descriptor);
    if (!TemporaryName.empty())
        ::unlink(TemporaryName.c_str());
}

int TReplacingFile::Append(const void* Data, size_t Size) noexcept
{
    if (Descriptor < 0)
        return EBADF;
    const auto* Bytes = static_cast<const unsigned char*>(Data);
    size_t Done = 0;
    while (Done < Size) {
        const ssize_t Wrote = ::write(Descriptor, Bytes + Done, Size - Done);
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

void TReplacingFile::StartWriteBack() noexcept
{
    if (Descriptor >= 0)
        ::sync_file_range(Descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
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
    if (Descriptor < 0)
        ThrowWriteError(EBADF);
    if (::fsync(Descriptor) != 0 && errno != EINVAL && errno != EROFS)
        ThrowWriteError(errno);
    (void)PublishFlushed(false);
}

int TReplacingFile::PublishFlushed(bool KeepReplaced)
{
    const int Closed = ::close(Descriptor);
    Descriptor = -1;
    if (Closed != 0)
        ThrowWriteError(errno);
    // A path handle needs no permission and leaves the file's times alone.
    const int Old = KeepReplaced ? ::open(Target.c_str(), O_PATH | O_CLOEXEC) : -1;
    if (::rename(TemporaryName.c_str(), Target.c_str()) != 0) {
        const int Error = errno;
        if (Old >= 0)
            ::close(Old);
        ThrowCreateError(Shown, SystemReason(Error));
    }
    TemporaryName.clear();
    return Old;
}

void WriteFileReplacing(const std::string& FileName, const void* Data, size_t Size)
{
    TReplacingFile File(FileName);
    File.Write(Data, Size);
    File.Commit();
}
