#include "Targets.h"

#include <climits>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The descriptor Path stands for, or -1.
int DescriptorNamed(const std::filesystem::path& Path)
{
    std::error_code Error;
    const std::string Name = std::filesystem::absolute(Path, Error).lexically_normal().string();
    if (Error)
        return -1;
    if (Name == "/dev/stdin")
        return 0;
    if (Name == "/dev/stdout")
        return 1;
    if (Name == "/dev/stderr")
        return 2;
    const std::string Own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string_view Folder : { std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
             std::string_view("/proc/thread-self/fd/"), std::string_view(Own) }) {
        if (Name.size() <= Folder.size() || Name.size() > Folder.size() + 9 || Name.compare(0, Folder.size(), Folder))
            continue;
        const std::string Number = Name.substr(Folder.size());
        if (Number.find_first_not_of("0123456789") == std::string::npos)
            return std::stoi(Number);
    }
    return -1;
}

// A link the kernel would refuse to follow, were it following it.
bool StrangersLink(const std::filesystem::path& Link)
{
    struct stat Own = {};
    if (::lstat(Link.c_str(), &Own) != 0 || !S_ISLNK(Own.st_mode))
        return false;
    std::filesystem::path Folder = Link.parent_path();
    if (Folder.empty())
        Folder = ".";
    struct stat Holder = {};
    if (::stat(Folder.c_str(), &Holder) != 0)
        return false;
    const bool Shared = (Holder.st_mode & S_ISVTX) && (Holder.st_mode & S_IWOTH);
    return Shared && Own.st_uid != ::geteuid() && Own.st_uid != Holder.st_uid;
}

} // namespace

TTarget ResolveTarget(const std::string& FileName)
{
    TTarget Target;
    std::filesystem::path Path = FileName;
    for (int Hops = 0; Hops < 40; ++Hops) {
        Target.Descriptor = DescriptorNamed(Path);
        if (Target.Descriptor >= 0)
            break;
        char Link[PATH_MAX];
        const ssize_t Length = ::readlink(Path.c_str(), Link, sizeof Link - 1);
        if (Length < 0)
            break;
        if (StrangersLink(Path)) {
            Target.Refusal = StrangersLinkText;
            break;
        }
        Link[Length] = '\0';
        std::filesystem::path Next = Link;
        Path = Next.is_absolute() ? Next : Path.parent_path() / Next;
    }
    Target.Path = Path.string();
    return Target;
}
