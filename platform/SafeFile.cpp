#include "SafeFile.h"

#include "Errors.h"

#include <cerrno>
#include <climits>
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

class TTemporaryFile {
public:
    explicit TTemporaryFile(const std::string& Target)
    {
        const std::filesystem::path Path = Target;
        std::filesystem::path Folder = Path.parent_path();
        if (Folder.empty())
            Folder = ".";
        Name = (Folder / ("." + Path.filename().string() + ".XXXXXX")).string();
        Handle = ::mkostemp(Name.data(), O_CLOEXEC);
        if (Handle < 0)
            Name.clear();
    }
    ~TTemporaryFile()
    {
        if (Handle >= 0)
            ::close(Handle);
        if (!Name.empty())
            ::unlink(Name.c_str());
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    int Handle = -1;
    std::string Name;

    // Closes the file; returns 0 or the errno of the failed close.
    int Close()
    {
        const int Result = ::close(Handle);
        Handle = -1;
        return Result == 0 ? 0 : errno;
    }
    void Keep() { Name.clear(); }
};

mode_t DefaultMode()
{
    const mode_t Mask = ::umask(0);
    ::umask(Mask);
    return 0666 & ~Mask;
}

} // namespace

void WriteFileReplacing(const std::string& FileName, const void* Data, size_t Size)
{
    const std::string Shown = FullPath(FileName);
    auto CreateFailed = [&](int Error) { throw EFCreateError(FileErrorMessage(CreateErrorFormat, Shown, SystemReason(Error))); };
    auto WriteFailed = [&](int Error) { throw EWriteError(FileErrorMessage(WriteErrorFormat, Shown, SystemReason(Error))); };

    const std::string Target = ResolveTarget(FileName);
    struct stat Existing {};
    const bool Exists = ::stat(Target.c_str(), &Existing) == 0;
    // Only a target that does not exist yet may be created; a loop of links,
    // say, would otherwise have its last link replaced by the picture.
    if (!Exists && errno != ENOENT)
        CreateFailed(errno);
    if (Exists && S_ISDIR(Existing.st_mode))
        CreateFailed(EISDIR);
    if (Exists && !S_ISREG(Existing.st_mode))
        throw EFCreateError(FileErrorMessage(CreateErrorFormat, Shown, "It is not a regular file"));
    if (Exists && ::access(Target.c_str(), W_OK) != 0)
        CreateFailed(errno);

    TTemporaryFile Temporary(Target);
    if (Temporary.Handle < 0)
        CreateFailed(errno);

    const mode_t Mode = Exists ? (Existing.st_mode & 07777) : DefaultMode();
    if (Exists && (Existing.st_uid != ::geteuid() || Existing.st_gid != ::getegid())) {
        // Keeping the owner is possible only for root; the group, often.
        if (::fchown(Temporary.Handle, Existing.st_uid, Existing.st_gid) != 0)
            (void)!::fchown(Temporary.Handle, static_cast<uid_t>(-1), Existing.st_gid);
    }
    if (::fchmod(Temporary.Handle, Mode) != 0)
        CreateFailed(errno);

    const auto* Bytes = static_cast<const unsigned char*>(Data);
    size_t Done = 0;
    while (Done < Size) {
        const ssize_t Wrote = ::write(Temporary.Handle, Bytes + Done, Size - Done);
        if (Wrote < 0) {
            if (errno == EINTR)
                continue;
            WriteFailed(errno);
        }
        if (Wrote == 0)
            WriteFailed(ENOSPC);
        Done += static_cast<size_t>(Wrote);
    }
    if (::fsync(Temporary.Handle) != 0 && errno != EINVAL && errno != EROFS)
        WriteFailed(errno);
    if (const int Error = Temporary.Close())
        WriteFailed(Error);
    if (::rename(Temporary.Name.c_str(), Target.c_str()) != 0)
        CreateFailed(errno);
    Temporary.Keep();
}
