#include "platform/Targets.h"

#include "platform/Errors.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <linux/magic.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// As the kernel, which gives up after 40 links.
constexpr int MaxLinks = 40;

// The number Name gives after Folder, or -1.
int NumberAfter(const std::string& Name, std::string_view Folder)
{
    if (Name.size() <= Folder.size() || Name.size() > Folder.size() + 9 || Name.compare(0, Folder.size(), Folder))
        return -1;
    const std::string Number = Name.substr(Folder.size());
    return Number.find_first_not_of("0123456789") == std::string::npos ? std::stoi(Number) : -1;
}

} // namespace

int DescriptorNamed(const std::string& Name)
{
    if (Name == "/dev/stdin")
        return 0;
    if (Name == "/dev/stdout")
        return 1;
    if (Name == "/dev/stderr")
        return 2;
    if (Name.rfind("/dev/", 0) != 0 && Name.rfind("/proc/", 0) != 0)
        return -1;
    for (const std::string_view Folder :
        { std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"), std::string_view("/proc/thread-self/fd/") })
        if (const int Number = NumberAfter(Name, Folder); Number >= 0)
            return Number;
    return NumberAfter(Name, "/proc/" + std::to_string(::getpid()) + "/fd/");
}

namespace {

int DescriptorOfName(const std::string& Path) { return DescriptorNamed(FullPath(Path)); }

// Whether a link's text names no path: the links of /proc to pipes, sockets
// and other files without a name ("pipe:[1234]"), and to deleted files.
bool NamesNoPath(const std::string& Text)
{
    constexpr std::string_view Deleted = " (deleted)";
    if (Text[0] != '/')
        return Text.find(":[") != std::string::npos || Text.rfind("anon_inode:", 0) == 0;
    return Text.size() > Deleted.size() && Text.compare(Text.size() - Deleted.size(), Deleted.size(), Deleted) == 0;
}

bool OnProcfs(int Folder)
{
    struct statfs System = {};
    return ::fstatfs(Folder, &System) == 0 && System.f_type == PROC_SUPER_MAGIC;
}

// One walk along a name, a part at a time, each part looked at relative to
// the folder opened before it.
class TWalk {
public:
    TWalk(const std::string& FileName, TResolveFor For)
        : Purpose(For)
    {
        const bool Absolute = !FileName.empty() && FileName[0] == '/';
        Result.FolderPath = Absolute ? "/" : FullPath(".");
        Result.Folder.Reset(::open(Absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!Result.Folder)
            Result.Error = errno;
        Push(FileName);
    }

    TResolvedName Run()
    {
        while (!Done())
            Step();
        if (Result.Name.empty())
            Result.Name = ".";
        return std::move(Result);
    }

private:
    bool Done() const
    {
        return Parts.empty() || Result.Error || Result.Refusal || Result.Descriptor >= 0 || Result.Opened;
    }

    // Puts the parts of Text before those still to walk.
    void Push(const std::string& Text)
    {
        std::deque<std::string> Added;
        for (size_t Start = 0; Start <= Text.size();) {
            const size_t Slash = std::min(Text.find('/', Start), Text.size());
            Added.push_back(Text.substr(Start, Slash - Start));
            Start = Slash + 1;
        }
        Parts.insert(Parts.begin(), Added.begin(), Added.end());
    }

    std::string Rest() const
    {
        std::string Text;
        for (const std::string& Part : Parts)
            Text += (Text.empty() ? "" : "/") + Part;
        return Text;
    }

    void Step();
    bool TryEnter(const std::string& Part);
    bool Enter(const std::string& Part);
    void Follow(const std::string& Part, const struct stat& Link);
    bool MayFollow(const struct stat& Link);
    void OpenThroughKernel(const std::string& Part);

    const TResolveFor Purpose;
    std::deque<std::string> Parts;
    int Links = 0;
    // Whether the last part of the name came from a link's text.
    bool LastFromLink = false;
    TResolvedName Result;
};

void TWalk::Step()
{
    const std::string Part = Parts.front();
    Parts.pop_front();
    const bool Last = Parts.empty();
    if (Part.empty() || Part == ".")
        return;
    // A folder on the way is entered at once; what is no folder (a link, say)
    // is looked at below.
    if (Part == "..") {
        Enter(Part);
        return;
    }
    if (!Last && TryEnter(Part))
        return;
    struct stat Entry = {};
    if (::fstatat(Result.Folder.Get(), Part.c_str(), &Entry, AT_SYMLINK_NOFOLLOW) != 0) {
        // A link that leads nowhere would make a file where its owner chose.
        if (errno == ENOENT && Last && LastFromLink && Purpose == TResolveFor::Writing)
            Result.Refusal = DanglingLinkText;
        else if (errno == ENOENT && Last)
            Result.Name = Part;
        else
            Result.Error = errno;
    } else if (S_ISLNK(Entry.st_mode)) {
        Follow(Part, Entry);
    } else if (Last) {
        Result.Name = Part;
    } else {
        Enter(Part);
    }
}

// Enters the folder Part when it is one, and not a link; true then, or when
// it fails otherwise than for not being a folder (Result.Error set).
bool TWalk::TryEnter(const std::string& Part)
{
    const bool Entered = Enter(Part);
    if (!Entered && (Result.Error == ENOTDIR || Result.Error == ELOOP))
        Result.Error = 0;
    return Entered || Result.Error != 0;
}

// Opens the folder Part; one swapped for a link meanwhile is not entered.
bool TWalk::Enter(const std::string& Part)
{
    TDescriptor Next(::openat(Result.Folder.Get(), Part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!Next) {
        Result.Error = errno;
        return false;
    }
    Result.Folder = std::move(Next);
    Result.FolderPath = Part == ".." ? std::filesystem::path(Result.FolderPath).parent_path().string()
                                     : Result.FolderPath + "/" + Part;
    if (Result.FolderPath.size() > 1 && Result.FolderPath.rfind("//", 0) == 0)
        Result.FolderPath.erase(0, 1);
    return true;
}

// Whether the link Link may be followed: no more than the kernel follows,
// not a stranger's in a shared folder, and for writing, nobody's but the
// caller's or root's.
bool TWalk::MayFollow(const struct stat& Link)
{
    struct stat Holder = {};
    if (++Links > MaxLinks)
        Result.Error = ELOOP;
    else if (::fstat(Result.Folder.Get(), &Holder) != 0)
        Result.Error = errno;
    else if (IsStrangersInSharedFolder(Link, Holder) || (Purpose == TResolveFor::Writing && !IsTrustedForWriting(Link)))
        Result.Refusal = StrangersLinkText;
    return !Result.Error && !Result.Refusal;
}

// Has the kernel open the link Part of /proc and the rest of the name.
void TWalk::OpenThroughKernel(const std::string& Part)
{
    const std::string Remaining = Parts.empty() ? Part : Part + "/" + Rest();
    const int Mode = Purpose == TResolveFor::Reading ? O_RDONLY | O_NONBLOCK : O_WRONLY;
    Result.Opened.Reset(::openat(Result.Folder.Get(), Remaining.c_str(), Mode | O_NOCTTY | O_CLOEXEC));
    Result.Error = Result.Opened ? 0 : errno;
}

void TWalk::Follow(const std::string& Part, const struct stat& Link)
{
    char Text[PATH_MAX];
    const ssize_t Length = MayFollow(Link) ? ::readlinkat(Result.Folder.Get(), Part.c_str(), Text, sizeof Text - 1) : 0;
    if (Length < 0)
        Result.Error = errno;
    if (Length <= 0)
        return;
    const std::string Target(Text, static_cast<size_t>(Length));
    const bool Absolute = Target[0] == '/';
    if (NamesNoPath(Target) && OnProcfs(Result.Folder.Get())) {
        OpenThroughKernel(Part);
        return;
    }
    const std::string Followed
        = (Absolute ? Target : Result.FolderPath + "/" + Target) + (Parts.empty() ? "" : "/" + Rest());
    if (Purpose == TResolveFor::Writing && (Result.Descriptor = DescriptorOfName(Followed)) >= 0)
        return;
    if (Absolute) {
        Result.Folder.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        Result.FolderPath = "/";
    }
    LastFromLink = LastFromLink || Parts.empty();
    Push(Target);
}

} // namespace

bool IsStrangersInSharedFolder(const struct stat& Entry, const struct stat& Holder)
{
    const bool Shared = (Holder.st_mode & S_ISVTX) && (Holder.st_mode & S_IWOTH);
    return Shared && Entry.st_uid != ::geteuid() && Entry.st_uid != Holder.st_uid;
}

TDescriptor OpenForReading(const std::string& FileName, int Flags, std::string& Reason, int* Error)
{
    TResolvedName Resolved = ResolveName(FileName, TResolveFor::Reading);
    if (Error)
        *Error = 0;
    if (Resolved.Refusal) {
        Reason = Resolved.Refusal;
        return {};
    }
    // What the kernel opened through /proc was opened without waiting.
    if (Resolved.Opened && !(Flags & O_NONBLOCK)) {
        const int Mode = ::fcntl(Resolved.Opened.Get(), F_GETFL);
        if (Mode < 0 || ::fcntl(Resolved.Opened.Get(), F_SETFL, Mode & ~O_NONBLOCK) != 0)
            Resolved.Opened.Reset();
    }
    if (!Resolved.Error && !Resolved.Opened)
        Resolved.Opened.Reset(::openat(
            Resolved.Folder.Get(), Resolved.Name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | Flags));
    if (!Resolved.Opened) {
        const int Number = Resolved.Error ? Resolved.Error : errno;
        Reason = SystemReason(Number);
        if (Error)
            *Error = Number;
    }
    return std::move(Resolved.Opened);
}

bool IsTrustedForWriting(const struct stat& Link) { return Link.st_uid == ::geteuid() || Link.st_uid == 0; }

TResolvedName ResolveName(const std::string& FileName, TResolveFor Purpose)
{
    if (Purpose == TResolveFor::Writing) {
        if (const int Descriptor = DescriptorOfName(FileName); Descriptor >= 0) {
            TResolvedName Named;
            Named.Descriptor = Descriptor;
            return Named;
        }
    }
    return TWalk(FileName, Purpose).Run();
}

std::string TargetKey(const std::string& FileName)
{
    const TResolvedName Resolved = ResolveName(FileName, TResolveFor::Writing);
    struct stat Folder = {};
    if (Resolved.Descriptor >= 0)
        return "fd:" + std::to_string(Resolved.Descriptor);
    if (Resolved.Error || Resolved.Refusal || Resolved.Opened || ::fstat(Resolved.Folder.Get(), &Folder) != 0)
        return FullPath(FileName);
    return std::to_string(Folder.st_dev) + ":" + std::to_string(Folder.st_ino) + "/" + Resolved.Name;
}

namespace {

// What Resolved's last part is now, or what the walk saw of it; false
// when it does not exist.
bool EntryOf(const TResolvedName& Resolved, struct stat& Entry)
{
    if (Resolved.EntryError >= 0) {
        Entry = Resolved.Entry;
        return Resolved.EntryError == 0;
    }
    return ::fstatat(Resolved.FolderHandle(), Resolved.Name.c_str(), &Entry, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

bool ExistsToKeep(const TResolvedName& Resolved)
{
    struct stat Status = {};
    if (Resolved.Descriptor >= 0 || Resolved.Opened || Resolved.Error || Resolved.Refusal)
        return false;
    return EntryOf(Resolved, Status) && (S_ISREG(Status.st_mode) || S_ISFIFO(Status.st_mode));
}

bool ExistsToKeep(const std::string& FileName) { return ExistsToKeep(ResolveName(FileName, TResolveFor::Writing)); }

bool IsStandardOutput(const TResolvedName& Resolved)
{
    struct stat Output = {};
    return ::fstat(STDOUT_FILENO, &Output) == 0 && LeadsTo(Resolved, Output);
}

bool LeadsTo(const TResolvedName& Resolved, const struct stat& File)
{
    struct stat Target = {};
    bool Known = false;
    if (Resolved.Descriptor >= 0)
        Known = ::fstat(Resolved.Descriptor, &Target) == 0;
    else if (Resolved.Opened)
        Known = ::fstat(Resolved.Opened.Get(), &Target) == 0;
    else if (!Resolved.Error && !Resolved.Refusal)
        Known = EntryOf(Resolved, Target);
    return Known && Target.st_dev == File.st_dev && Target.st_ino == File.st_ino;
}

bool IsStandardOutput(const std::string& FileName)
{
    return IsStandardOutput(ResolveName(FileName, TResolveFor::Writing));
}
