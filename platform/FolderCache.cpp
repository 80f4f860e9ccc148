#include "platform/FolderCache.h"

#include "platform/Errors.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <linux/magic.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Splits FileName into the folder that holds its last part and that part:
// "a/b/c" into "a/b" and "c", "c" into "." and "c", "/c" into "/" and "c".
// False when the last part names a folder itself (".", "..", nothing).
bool SplitName(const std::string& FileName, std::string& Folder, std::string& Last)
{
    const size_t Slash = FileName.rfind('/');
    Last = Slash == std::string::npos ? FileName : FileName.substr(Slash + 1);
    if (Last.empty() || Last == "." || Last == "..")
        return false;
    Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : FileName.substr(0, Slash);
    return true;
}

// The kind of file system Handle is on (its magic number), or 0.
unsigned long FileSystemOf(int Handle)
{
    struct statfs System = {};
    return ::fstatfs(Handle, &System) == 0 ? static_cast<unsigned long>(System.f_type) : 0;
}

} // namespace

size_t TFolderCache::MostKept() noexcept
{
    constexpr size_t Ceiling = 256;
    rlimit Limit {};
    if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY)
        return Ceiling;
    return std::min<size_t>(Ceiling, static_cast<size_t>(Limit.rlim_cur / 16));
}

TFolderCache::TFolderCache()
{
    std::error_code Error;
    Working = std::filesystem::current_path(Error).string();
}

std::string TFolderCache::FullPath(const std::string& FileName) const
{
    if (!FileName.empty() && FileName[0] == '/')
        return std::filesystem::path(FileName).lexically_normal().string();
    if (Working.empty())
        return ::FullPath(FileName);
    return (std::filesystem::path(Working) / FileName).lexically_normal().string();
}

const TFolderCache::TKept* TFolderCache::KeptFor(const std::string& FileName, TResolveFor Purpose, std::string& Last)
{
    std::string FolderText;
    if (!SplitName(FileName, FolderText, Last))
        return nullptr;
    // Links are followed by other rules for writing than for reading.
    const std::string Key = (Purpose == TResolveFor::Writing ? "w" : "r") + FolderText;
    {
        const std::shared_lock Lock(Guard);
        if (const auto Found = Folders.find(Key); Found != Folders.end())
            return Found->second.get();
    }
    return Walk(Key, FolderText, Purpose);
}

// Walks to the folder FolderText names, as ResolveName walks every name, and
// keeps it; null when the walk fails or ends elsewhere than in a folder, or
// in one of /proc, where "self" and "thread-self" depend on the caller, or
// when MostKept folders are kept already.
const TFolderCache::TKept* TFolderCache::Walk(
    const std::string& Key, const std::string& FolderText, TResolveFor Purpose)
{
    TResolvedName Resolved = ResolveName(FolderText + "/.", Purpose);
    struct stat Status = {};
    if (Resolved.Error || Resolved.Refusal || Resolved.Opened || Resolved.Descriptor >= 0 || Resolved.Name != "."
        || ::fstat(Resolved.Folder.Get(), &Status) != 0 || FileSystemOf(Resolved.Folder.Get()) == PROC_SUPER_MAGIC)
        return nullptr;
    {
        const std::shared_lock Lock(Guard);
        if (Folders.size() >= MostKept())
            return nullptr;
    }
    auto Folder = std::make_unique<TKept>();
    Folder->Folder = std::move(Resolved.Folder);
    Folder->Path = std::move(Resolved.FolderPath);
    Folder->Key = std::to_string(Status.st_dev) + ":" + std::to_string(Status.st_ino) + "/";
    const std::unique_lock Lock(Guard);
    // Another thread may have walked it meanwhile: the first walk stays.
    return Folders.try_emplace(Key, std::move(Folder)).first->second.get();
}

TResolvedName TFolderCache::Resolve(const std::string& FileName, TResolveFor Purpose)
{
    TResolvedName Resolved;
    if (Purpose == TResolveFor::Writing && (Resolved.Descriptor = DescriptorNamed(FullPath(FileName))) >= 0)
        return Resolved;
    const TKept* Folder = KeptFor(FileName, Purpose, Resolved.Name);
    if (!Folder)
        return ResolveName(FileName, Purpose);
    // Only the last part is looked at: a link there is followed by the
    // whole walk, with its checks; a name not taken is a new file.
    if (::fstatat(Folder->Folder.Get(), Resolved.Name.c_str(), &Resolved.Entry, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(Resolved.Entry.st_mode))
            return ResolveName(FileName, Purpose);
        Resolved.EntryError = 0;
    } else if (errno == ENOENT) {
        Resolved.EntryError = ENOENT;
    } else {
        return ResolveName(FileName, Purpose);
    }
    Resolved.KeptFolder = Folder->Folder.Get();
    Resolved.FolderPath = Folder->Path;
    return Resolved;
}

TDescriptor TFolderCache::OpenForReading(const std::string& FileName, int Flags, std::string& Reason, int* Error)
{
    std::string Last;
    const TKept* Folder = KeptFor(FileName, TResolveFor::Reading, Last);
    TDescriptor Opened(Folder
            ? ::openat(Folder->Folder.Get(), Last.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | Flags)
            : -1);
    // A link (ELOOP) and any failure go the whole walk, which tells why.
    return Opened ? std::move(Opened) : ::OpenForReading(FileName, Flags, Reason, Error);
}

std::string TFolderCache::TargetKey(const std::string& FileName)
{
    const TResolvedName Resolved = Resolve(FileName, TResolveFor::Writing);
    if (Resolved.KeptFolder < 0)
        return ::TargetKey(FileName);
    std::string Last;
    return KeptFor(FileName, TResolveFor::Writing, Last)->Key + Resolved.Name;
}

bool TFolderCache::IsStandardOutput(const std::string& FileName)
{
    std::call_once(OutputLooked, [this] { OutputKnown = ::fstat(STDOUT_FILENO, &Output) == 0; });
    return OutputKnown && LeadsTo(Resolve(FileName, TResolveFor::Writing), Output);
}

bool TFolderCache::MakesUpSizes(int Handle, dev_t Device)
{
    {
        const std::shared_lock Lock(Guard);
        for (const auto& [Known, MadeUp] : FileSystems)
            if (Known == Device)
                return MadeUp;
    }
    const unsigned long Kind = FileSystemOf(Handle);
    const bool MadeUp = Kind == PROC_SUPER_MAGIC || Kind == SYSFS_MAGIC;
    const std::unique_lock Lock(Guard);
    FileSystems.emplace_back(Device, MadeUp);
    return MadeUp;
}
