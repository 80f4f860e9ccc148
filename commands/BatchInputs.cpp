/*
 * Turns the inputs named on the command line and the entries of the lists into batch tasks, pulled
 * one at a time, each with its input and the path of its picture. Named inputs come first; list
 * entries follow, one list open at a time, and both get their output path at the same step, which
 * also makes kept folders. A bad entry, list or folder travels inside its task as a stored
 * exception, so the batch goes on. The checks on standard input and pipes look at names and file
 * identities without opening anything.
 */
#include "commands/BatchInputs.h"

#include "batch/InputIdentities.h"
#include "platform/Errors.h"
#include "platform/Targets.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The name of standard input's picture in a batch.
constexpr const char* StandardInputPicture = "stdin";
// The names of a list read ahead whose files are looked at together.
constexpr size_t NamesAtOnce = 8192;

} // namespace

std::string OutputNameFor(
    const std::string& Directory, const std::string& Input, TPictureFormat Format, TFolderKeeping Keeping)
{
    const std::filesystem::path Name
        = Input == "-" ? std::filesystem::path(StandardInputPicture) : std::filesystem::path(Input).filename();
    std::filesystem::path Folder(Directory);
    if (Keeping == TFolderKeeping::Kept && Input != "-")
        Folder /= KeptFolders(Input);
    // The extension is appended as text, so "a.tar.gz" becomes "a.tar.png"; replacing an extension
    // on the stem would lose ".tar".
    return (Folder / Name.stem()).string() + ExtensionOf(Format);
}

std::filesystem::path KeptFolders(const std::string& Input)
{
    std::filesystem::path Kept;
    for (const std::filesystem::path& Part : std::filesystem::path(Input).parent_path().relative_path()) {
        // A ".." drops all that was gathered, not one part: "/srv/a/../b/x.bin" gives "srv",
        // "srv/a", nothing, then "b", so the result is "b" and not "srv/b".
        if (Part == "..")
            Kept.clear();
        else if (!Part.empty() && Part != ".")
            Kept /= Part;
    }
    return Kept;
}

namespace {

// Whether Path is a link no picture is written through: owned neither by
// the caller nor by root.
bool StrangersLink(const struct stat& Link) { return S_ISLNK(Link.st_mode) && !IsTrustedForWriting(Link); }

} // namespace

void MakeOutputFolder(const std::string& Directory)
{
    // Both helpers throw, so nothing after a call to them runs. Error stays 0 where the refusal is
    // this function's own and not the system's.
    const auto Fail = [&](const std::string& Reason, int Error = 0) {
        throw EFCreateError(FileErrorMessage("Cannot create folder \"%s\". %s", FullPath(Directory), Reason), Error);
    };
    const auto FailWith = [&](int Error) { Fail(SystemReason(Error), Error); };
    std::filesystem::path Made;
    // A stranger's link on the way is refused when writing through it; no
    // folder is made through one.
    bool PastStrangersLink = false;
    for (const std::filesystem::path& Part : std::filesystem::path(Directory)) {
        Made /= Part;
        struct stat Status = {};
        // lstat sees the link itself, where stat would see only what it leads to.
        if (::lstat(Made.c_str(), &Status) == 0) {
            // Once set, this holds for all deeper parts. Folders that already exist behind the
            // link still pass; the first missing one is refused.
            PastStrangersLink = PastStrangersLink || StrangersLink(Status);
            continue;
        }
        if (errno != ENOENT)
            FailWith(errno);
        if (PastStrangersLink)
            Fail(StrangersLinkText);
        // Another process may make the folder between lstat and mkdir, so EEXIST is no failure.
        if (::mkdir(Made.c_str(), 0777) != 0 && errno != EEXIST)
            FailWith(errno);
    }
    struct stat Status = {};
    // The loop accepts whatever exists, even a plain file, so the end of the path is checked here.
    // stat follows links: a link to a folder will do.
    if (::stat(Directory.c_str(), &Status) == 0 && !S_ISDIR(Status.st_mode))
        Fail("It is not a folder");
}

std::string StandardInputFault(const std::vector<std::string>& Files, const std::vector<std::string>& Lists)
{
    const auto Dashes = std::count(Files.begin(), Files.end(), "-") + std::count(Lists.begin(), Lists.end(), "-");
    // Checked before the kind of standard input is known, so two "-" are refused even for a
    // regular file.
    if (Dashes > 1)
        return "'-' can stand for standard input only once";
    struct stat Input = {};
    if (::fstat(STDIN_FILENO, &Input) != 0 || S_ISREG(Input.st_mode))
        return {};
    std::vector<std::string> Others;
    for (const std::vector<std::string>* Names : { &Files, &Lists })
        for (const std::string& Name : *Names) {
            struct stat Status = {};
            // Device and inode are compared, so another path to the same pipe is found whatever
            // its name.
            if (Name != "-" && ::stat(Name.c_str(), &Status) == 0 && Status.st_dev == Input.st_dev
                && Status.st_ino == Input.st_ino)
                Others.push_back(Name);
        }
    // "-" alone or "/dev/stdin" alone counts 1 and passes; both together count 2. As Dashes is at
    // most 1 here, a count above 1 means Others is not empty, which back() below needs.
    if (Others.size() + static_cast<size_t>(Dashes) <= 1)
        return {};
    return "'" + Others.back() + "' is standard input, which can be read only once";
}

std::string PipeTwiceFault(const std::vector<std::string>& Files, const std::vector<std::string>& Lists)
{
    std::vector<std::pair<const std::string*, struct stat>> Pipes;
    for (const std::vector<std::string>* Names : { &Files, &Lists })
        for (const std::string& Name : *Names) {
            struct stat Status = {};
            // stat does not open the pipe, so this check never waits for a writer.
            if (Name == "-" || ::stat(Name.c_str(), &Status) != 0 || !S_ISFIFO(Status.st_mode))
                continue;
            for (const auto& [Earlier, Known] : Pipes)
                if (Known.st_dev == Status.st_dev && Known.st_ino == Status.st_ino)
                    return "'" + *Earlier + "' and '" + Name + "' are one pipe, which can be read only once";
            Pipes.emplace_back(&Name, Status);
        }
    return {};
}

// Named and ListNames are references: the caller's vectors must outlive this object.
TBatchInputs::TBatchInputs(const std::vector<std::string>& Files, const std::vector<std::string>& Lists,
    TInputList::TSeparator Separator, const std::string& Directory, TPictureFormat Picture, TFolderKeeping Kept)
    : Named(Files)
    , ListNames(Lists)
    , Kind(Separator)
    , Folder(Directory)
    , Format(Picture)
    , Keeping(Kept)
{
}

bool TBatchInputs::Next(TBatchTask& Task)
{
    if (NextNamed == Named.size())
        return NextFromLists(Task);
    return Take(Task, Named[NextNamed++]);
}

// Returns true even when the folder cannot be made, as false would end the batch; the failure goes
// with the task.
bool TBatchInputs::Take(TBatchTask& Task, std::string Input)
{
    Task.Input = std::move(Input);
    Task.Output = OutputNameFor(Folder, Task.Input, Format, Keeping);
    if (Keeping == TFolderKeeping::None)
        return true;
    const std::string Parent = std::filesystem::path(Task.Output).parent_path().string();
    // Only the last folder is remembered: for inputs in a, a, b, a the calls are for a, b and a
    // again, the last finding it there. Made is set after success alone, so a folder that failed
    // is tried again for the next input.
    if (Parent == Made)
        return true;
    try {
        MakeOutputFolder(Parent);
        Made = Parent;
    } catch (const Exception&) {
        Task.Failure = std::current_exception();
    }
    return true;
}

bool TBatchInputs::Failed(TBatchTask& Task, const std::string& Input, std::exception_ptr Failure)
{
    Task.Input = Input;
    Task.Output.clear();
    Task.Failure = std::move(Failure);
    return true;
}

bool TBatchInputs::NextFromLists(TBatchTask& Task)
{
    // The loop's step runs only when a list is at its end. A return of an entry leaves Current
    // open, and the next call reads on from there.
    for (; NextList < ListNames.size(); Current.reset(), ++NextList) {
        const std::string& List = ListNames[NextList];
        try {
            if (!Current)
                Current = std::make_unique<TInputList>(List, Kind);
            std::string Fault;
            if (!Current->Next(Task.Input, Fault))
                continue;
            // Only this entry fails, under the name of its list; the list stays open for the next
            // one.
            if (!Fault.empty())
                return Failed(Task, List, std::make_exception_ptr(EReadError(Fault)));
        } catch (const Exception&) {
            // What follows a read that failed cannot be trusted: the list ends there.
            Current.reset();
            // The return skips the loop's step, so it is done by hand; otherwise the next call
            // would open the same list again and could fail without end.
            ++NextList;
            return Failed(Task, List, std::current_exception());
        }
        // A list holds names of files: "-" is one, not standard input.
        return Take(Task, Task.Input == "-" ? "./-" : std::move(Task.Input));
    }
    return false;
}

bool TBatchInputs::WouldWait()
{
    // Waiting here means waiting for a name: named inputs are at hand, and after the last list
    // Next returns at once.
    if (NextNamed < Named.size() || NextList == ListNames.size())
        return false;
    if (Current)
        return Current->WouldWait();
    // Opening a named pipe waits for its writer.
    struct stat Status = {};
    return ListNames[NextList] != "-" && ::stat(ListNames[NextList].c_str(), &Status) == 0 && S_ISFIFO(Status.st_mode);
}

int64_t TBatchInputs::CountAhead() const
{
    int64_t Count = static_cast<int64_t>(Named.size());
    for (const std::string& List : ListNames) {
        const int64_t Entries = TInputList::CountAhead(List, Kind);
        // One list that cannot be counted leaves the whole total unknown. Errors are not caught
        // here but reach the caller.
        if (Entries < 0)
            return -1;
        Count += Entries;
    }
    return Count;
}

void TBatchInputs::IdentifyAhead(TInputIdentities& Identities)
{
    for (const std::string& Name : Named)
        Identities.AddFile(Name == "-" ? "/dev/stdin" : Name);
    for (const std::string& List : ListNames) {
        Identities.AddFile(List == "-" ? "/dev/stdin" : List);
        // A list holds names of files: "-" is one there. They are asked of
        // the system some thousands at a time.
        std::vector<std::string> Names;
        try {
            TInputList::ForEachAhead(List, Kind, [&](const std::string& Name) {
                Names.push_back(Name);
                // With 20000 names, two groups of 8192 go out here and the last 3616 after the
                // loop.
                if (Names.size() >= NamesAtOnce) {
                    Identities.AddFiles(Names);
                    Names.clear();
                }
            });
        } catch (const Exception&) {
            // The list's error shows when the batch reaches it.
        }
        // Runs after an error too, so the names read before it are still identified.
        Identities.AddFiles(Names);
    }
}
