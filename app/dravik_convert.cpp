// dravik-convert: the batch converter, on the window's own engine.

#include "convert/Conversion.h"
#include "export/JpegExport.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/SafeFile.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr const char* ProgramName = "dravik-convert";
constexpr const char* Version = "1.0.0";

enum TExitStatus { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

const char* const SynopsisText =
    "Usage: dravik-convert [OPTION]... [--] INPUT OUTPUT\n"
    "  or:  dravik-convert [OPTION]... --out-dir DIR [--] INPUT...\n";

const char* const UsageText =
    "Turn the bytes of any file into a black-and-white mosaic saved as a JPEG,\n"
    "the same picture the Dravik Converter window saves.\n"
    "\n"
    "  -o, --out-dir DIR  convert every INPUT to DIR/NAME.jpg, NAME being the\n"
    "                     input's name without its last extension\n"
    "  -j, --jobs N       work on up to N processors (default: all of them): up to\n"
    "                     N files at once, and threads reading ahead for each file\n"
    "                     while there are fewer files than N; messages still\n"
    "                     follow the order of the inputs\n"
    "  -v, --verbose      print one line per file with its size and picture size\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "An existing output file is replaced whole, or not at all when the\n"
    "conversion fails. Exit status: 0 when every file was converted, 1 when any\n"
    "conversion failed or the standard output could not be written, 2 for a\n"
    "usage error.\n";

// The most files converted at once.
constexpr int MaxJobs = 1024;
// The most converted files of a batch waiting for their commit, each holding
// its output open.
constexpr size_t MaxPendingCommits = 64;
// The size each thread's own malloc heap starts with, in bytes; see RunTasks.
constexpr int WorkerHeapBytes = 4 << 20;
constexpr size_t NoTask = SIZE_MAX;

struct TOptions {
    std::string OutDir;
    bool HasOutDir = false;
    bool Verbose = false;
    int Jobs = 0;
    std::vector<std::string> Files;
};

// What converting one file prints: its verbose line and its error message.
struct TOutcome {
    bool Done = false;
    std::string Printed;
    std::string Reported;
};

// True while a batch's progress line stands on the terminal; an error line
// clears it first, so that the message starts a line of its own.
bool ProgressShown = false;

void ClearProgress()
{
    if (ProgressShown) {
        std::fputs("\r\033[K", stderr);
        ProgressShown = false;
    }
}

std::string ReportText(const std::string& Message)
{
    return std::string(ProgramName) + ": " + DisplayText(Message) + "\n";
}

void Report(const std::string& Message)
{
    ClearProgress();
    std::fputs(ReportText(Message).c_str(), stderr);
}

// A run whose output could not all be written did not go well: a help text
// or a verbose line lost to a full disk or a closed pipe is reported, and the
// exit status says so.
// The reason the first write to standard output failed, 0 while none did.
int StandardOutputError = 0;

void FlushStandardOutput()
{
    if (std::fflush(stdout) != 0 && StandardOutputError == 0)
        StandardOutputError = errno != 0 ? errno : EIO;
}

int CheckedStandardOutput(int Status)
{
    FlushStandardOutput();
    if (StandardOutputError == 0 && !std::ferror(stdout))
        return Status;
    Report("Cannot write to standard output. " + SystemReason(StandardOutputError != 0 ? StandardOutputError : EIO));
    return Status == ExitOk ? ExitFailed : Status;
}

// Prints what converting one file printed, in the order of the inputs.
void Show(const TOutcome& Outcome)
{
    if (!Outcome.Printed.empty()) {
        std::fputs(Outcome.Printed.c_str(), stdout);
        FlushStandardOutput();
    }
    if (!Outcome.Reported.empty()) {
        ClearProgress();
        std::fputs(Outcome.Reported.c_str(), stderr);
    }
}

int ProcessorCount()
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (::sched_getaffinity(0, sizeof Set, &Set) == 0 && CPU_COUNT(&Set) > 0)
        return CPU_COUNT(&Set);
    const unsigned Count = std::thread::hardware_concurrency();
    return Count > 0 ? static_cast<int>(Count) : 1;
}

// A conversion reads on threads of its own only where processors of the
// Threads asked for are spare: with as many conversions at once as those, the
// extra threads would only compete. More than the processors there are are
// never spare.
int ReadingThreadsFor(int Threads, size_t Conversions)
{
    const int Processors = std::min(Threads, ProcessorCount());
    return std::clamp(Processors / static_cast<int>(std::max<size_t>(Conversions, 1)) - 1, 0, DefaultReadingThreads);
}

bool ParseJobs(const std::string& Text, int& Jobs)
{
    if (Text.empty() || Text.size() > 4 || Text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    Jobs = std::stoi(Text);
    return Jobs >= 1 && Jobs <= MaxJobs;
}

int UsageError(const std::string& Message)
{
    Report(Message);
    std::fputs(SynopsisText, stderr);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", ProgramName);
    return ExitUsage;
}

// Converts Input into Output, leaving File to be committed; returns the
// verbose line, if any.
std::string ConvertUncommitted(const std::string& Input, const std::string& Output, bool Verbose, int ReadingThreads,
                               std::unique_ptr<TReplacingFile>& File, TConversionHelpers* Helpers = nullptr)
{
    TFileStream Stream(Input);
    const int64_t Size = Stream.Size();
    const TPictureSize Picture =
        ConvertStreamToUncommittedJpeg(Stream, Output, File, ReadingThreads, TLumaEncoder::Fast, Helpers);
    if (!Verbose)
        return {};
    return Input + ": " + std::to_string(Size) + " bytes -> " + std::to_string(Picture.Width) + " x " +
           std::to_string(Picture.Height) + " pixels -> " + Output + "\n";
}

std::string OutputNameFor(const std::string& Directory, const std::string& Input)
{
    const std::filesystem::path Name = std::filesystem::path(Input).filename();
    return (std::filesystem::path(Directory) / Name.stem()).string() + ".jpg";
}

// The message for a failed conversion or commit of Input.
std::string FailureText(const std::string& Input, const std::exception_ptr& Failure)
{
    try {
        std::rethrow_exception(Failure);
    } catch (const Exception& Error) {
        return ReportText(Error.Message());
    } catch (const std::bad_alloc&) {
        return ReportText("Cannot convert file \"" + FullPath(Input) + "\". Out of memory");
    }
}

TOutcome Convert(const std::string& Input, const std::string& Output, bool Verbose, int ReadingThreads)
{
    TOutcome Outcome;
    try {
        std::unique_ptr<TReplacingFile> File;
        std::string Printed = ConvertUncommitted(Input, Output, Verbose, ReadingThreads, File);
        File->Commit();
        Outcome.Printed = std::move(Printed);
        Outcome.Done = true;
    } catch (...) {
        Outcome.Reported = FailureText(Input, std::current_exception());
    }
    return Outcome;
}

struct TTask {
    std::string Input;
    std::string Output;
    // Earlier tasks that must finish first. One reading the same file: the
    // input is opened with an exclusive lock, and two opens at once would
    // make the later one fail where a one-at-a-time run succeeds. One writing
    // the same output name: the later input gets the name only when the
    // earlier one failed.
    size_t AfterInput = NoTask;
    size_t AfterOutput = NoTask;
    TOutcome Outcome;
    bool Finished = false;
    // A picture was saved under this task's output name by it or before it.
    bool NameTaken = false;
};

bool NameTakenBefore(const std::vector<TTask>& Tasks, const TTask& Task)
{
    return Task.AfterOutput != NoTask && Tasks[Task.AfterOutput].NameTaken;
}

std::string NameTakenText(const TTask& Task)
{
    return ReportText("Cannot create file \"" + FullPath(Task.Output) +
                      "\". Another input of this batch was already saved under this name");
}

// Runs one task whose earlier tasks have finished.
void RunTask(std::vector<TTask>& Tasks, size_t Index, bool Verbose, int ReadingThreads)
{
    TTask& Task = Tasks[Index];
    const bool Taken = NameTakenBefore(Tasks, Task);
    if (Taken)
        Task.Outcome.Reported = NameTakenText(Task);
    else
        Task.Outcome = Convert(Task.Input, Task.Output, Verbose, ReadingThreads);
    Task.NameTaken = Taken || Task.Outcome.Done;
}

// A converted file of a parallel batch, waiting for its commit.
struct TWritten {
    size_t Index;
    std::unique_ptr<TReplacingFile> File;
    std::string Printed;
};

// Converts the tasks on up to Jobs threads, each taking the next task not yet
// taken; Shown is called for every task in their order, before and after it
// is finished. With several threads the outputs are committed on a thread of
// their own, as many together as are waiting: the workers go on converting
// meanwhile, and the outputs share their flushes to disk.
template <typename TShow>
void RunTasks(std::vector<TTask>& Tasks, int Jobs, bool Verbose, TShow Shown)
{
    const int Workers = static_cast<int>(std::min<size_t>(static_cast<size_t>(Jobs), Tasks.size()));
    // Fewer files than processors leave processors to read ahead with. The
    // last files of a longer batch get no reading threads of their own:
    // started while the other workers are still busy, those would only slow
    // them down. The workers read ahead for them once they are idle instead.
    const int ReadingThreads = ReadingThreadsFor(Jobs, static_cast<size_t>(Workers));
    std::mutex Guard;
    std::condition_variable Finished;
    std::condition_variable Committable;
    std::condition_variable Room;
    std::vector<TWritten> Pending;
    // The conversions running, for the workers with nothing left to convert.
    TConversionHelpers Helpers;
    // Files the commits replaced, freed by the main thread, which only waits otherwise.
    TReplacedFiles Replaced;
    bool Committing = false;
    bool Stopping = false;

    auto Finish = [&](std::vector<size_t> Indices) {
        {
            std::lock_guard Lock(Guard);
            for (const size_t Index : Indices)
                Tasks[Index].Finished = true;
        }
        Finished.notify_all();
    };
    auto Commit = [&] {
        for (;;) {
            std::vector<TWritten> Group;
            {
                std::unique_lock Lock(Guard);
                Committable.wait(Lock, [&] { return Stopping || !Pending.empty(); });
                if (Pending.empty())
                    return;
                Group.swap(Pending);
            }
            Room.notify_all();
            std::vector<TReplacingFile*> Files;
            for (const TWritten& Written : Group)
                Files.push_back(Written.File.get());
            TReplacedFiles GroupReplaced;
            const std::vector<std::exception_ptr> Failures = TReplacingFile::CommitTogether(Files, GroupReplaced);
            std::vector<size_t> Indices;
            for (size_t Member = 0; Member < Group.size(); ++Member) {
                TTask& Task = Tasks[Group[Member].Index];
                if (Failures[Member]) {
                    Task.Outcome.Reported = FailureText(Task.Input, Failures[Member]);
                } else {
                    Task.Outcome.Printed = std::move(Group[Member].Printed);
                    Task.Outcome.Done = true;
                }
                Task.NameTaken = Task.Outcome.Done;
                // A failed output's temporary is gone before the task counts as finished.
                Group[Member].File.reset();
                Indices.push_back(Group[Member].Index);
            }
            {
                std::lock_guard Lock(Guard);
                for (const size_t Index : Indices)
                    Tasks[Index].Finished = true;
                Replaced.Take(GroupReplaced);
            }
            Finished.notify_all();
        }
    };
    // Converts a task and hands its output to the committing thread.
    auto RunAndQueue = [&](size_t Index) {
        TTask& Task = Tasks[Index];
        TWritten Written{Index, nullptr, {}};
        if (NameTakenBefore(Tasks, Task)) {
            Task.Outcome.Reported = NameTakenText(Task);
            Task.NameTaken = true;
        } else {
            try {
                Written.Printed =
                    ConvertUncommitted(Task.Input, Task.Output, Verbose, ReadingThreads, Written.File, &Helpers);
            } catch (...) {
                Task.Outcome.Reported = FailureText(Task.Input, std::current_exception());
            }
        }
        if (!Written.File) {
            Finish({Index});
            return;
        }
        {
            std::unique_lock Lock(Guard);
            Room.wait(Lock, [&] { return Pending.size() < MaxPendingCommits; });
            Pending.push_back(std::move(Written));
        }
        Committable.notify_one();
    };
    // Tasks are taken in order, so the tasks one waits for were taken
    // earlier and finish.
    std::atomic<size_t> Next = 0;
    std::atomic<bool> Started = false;
    // Each worker waits for the start on a processor of its own and is free
    // to move once it runs. Woken all at once wherever they happened to be,
    // several would share a processor while others idle, until the kernel
    // spreads them out: longer than a batch of small files takes.
    cpu_set_t Allowed;
    CPU_ZERO(&Allowed);
    const bool Spread = ::sched_getaffinity(0, sizeof Allowed, &Allowed) == 0 && CPU_COUNT(&Allowed) > 1;
    std::atomic<int> Placed = 0;
    auto Work = [&] {
        if (Spread) {
            cpu_set_t Own;
            CPU_ZERO(&Own);
            for (int Processor = 0, Seen = 0, Wanted = Placed++ % CPU_COUNT(&Allowed); Processor < CPU_SETSIZE;
                 ++Processor)
                if (CPU_ISSET(Processor, &Allowed) && Seen++ == Wanted) {
                    CPU_SET(Processor, &Own);
                    break;
                }
            (void)::sched_setaffinity(0, sizeof Own, &Own);
        }
        Started.wait(false);
        if (Spread)
            (void)::sched_setaffinity(0, sizeof Allowed, &Allowed);
        for (;;) {
            const size_t Index = Next.fetch_add(1);
            if (Index >= Tasks.size()) {
                // With no file left, the worker reads ahead for the last ones.
                while (Helpers.HelpOne()) {
                }
                return;
            }
            const TTask& Task = Tasks[Index];
            if (Task.AfterInput != NoTask || Task.AfterOutput != NoTask) {
                std::unique_lock Lock(Guard);
                Finished.wait(Lock, [&] {
                    return (Task.AfterInput == NoTask || Tasks[Task.AfterInput].Finished) &&
                           (Task.AfterOutput == NoTask || Tasks[Task.AfterOutput].Finished);
                });
            }
            if (Committing) {
                RunAndQueue(Index);
            } else {
                RunTask(Tasks, Index, Verbose, ReadingThreads);
                Finish({Index});
            }
        }
    };

    std::thread Committer;
    std::vector<std::thread> Threads;
    if (Workers > 1) {
        try {
            Committer = std::thread(Commit);
            Committing = true;
        } catch (const std::system_error&) {
            // Each worker then commits its own outputs.
        }
        // Each worker's allocations come from a heap of its own. Started
        // large, the heaps need not grow while the first files convert: each
        // growth changes the memory map, which stalls the page faults of every
        // other thread. Pages not touched cost no memory.
        ::mallopt(M_TOP_PAD, WorkerHeapBytes);
        // The workers start together once all exist: a worker already
        // converting would slow down the creation of the next one, both
        // changing the memory map. They are woken all at once, not one after
        // another as a lock handed on would.
        for (int Worker = 0; Worker < Workers; ++Worker) {
            try {
                Threads.emplace_back(Work);
            } catch (const std::system_error&) {
                break;
            }
        }
        Started = true;
        Started.notify_all();
    }
    for (size_t Index = 0; Index < Tasks.size(); ++Index) {
        Shown(Index, false);
        if (Threads.empty()) {
            RunTask(Tasks, Index, Verbose, ReadingThreads);
            Tasks[Index].Finished = true;
        } else {
            std::unique_lock Lock(Guard);
            for (;;) {
                Finished.wait(Lock, [&] { return Tasks[Index].Finished || !Replaced.Empty(); });
                if (Replaced.Empty())
                    break;
                TReplacedFiles Freed(std::move(Replaced));
                Lock.unlock();
                Freed.Release();
                Lock.lock();
            }
        }
        Shown(Index, true);
    }
    for (std::thread& Thread : Threads)
        Thread.join();
    if (Committer.joinable()) {
        {
            std::lock_guard Lock(Guard);
            Stopping = true;
        }
        Committable.notify_all();
        Committer.join();
    }
}

int RunBatch(const TOptions& Options)
{
    const bool ShowProgress = ::isatty(STDERR_FILENO) && !Options.Verbose && Options.Files.size() > 1;
    std::vector<TTask> Tasks(Options.Files.size());
    std::map<std::string, size_t> Writers;
    std::map<std::pair<dev_t, ino_t>, size_t> Readers;
    for (size_t Index = 0; Index < Tasks.size(); ++Index) {
        TTask& Task = Tasks[Index];
        Task.Input = Options.Files[Index];
        Task.Output = OutputNameFor(Options.OutDir, Task.Input);
        // Two inputs with the same name would overwrite each other's picture;
        // a name is taken only once a picture was saved under it.
        const auto [Writer, NewName] = Writers.try_emplace(FullPath(Task.Output), Index);
        if (!NewName)
            Task.AfterOutput = std::exchange(Writer->second, Index);
        struct stat Status {};
        if (::stat(Task.Input.c_str(), &Status) == 0) {
            const auto [Reader, NewFile] = Readers.try_emplace({Status.st_dev, Status.st_ino}, Index);
            if (!NewFile)
                Task.AfterInput = std::exchange(Reader->second, Index);
        }
    }

    bool AllDone = true;
    const int Jobs = Options.Jobs > 0 ? Options.Jobs : ProcessorCount();
    RunTasks(Tasks, Jobs, Options.Verbose, [&](size_t Index, bool Finished) {
        if (!Finished) {
            if (ShowProgress) {
                std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", Index + 1, Tasks.size(), Tasks[Index].Input.c_str());
                ProgressShown = true;
            }
            return;
        }
        AllDone = AllDone && Tasks[Index].Outcome.Done;
        Show(Tasks[Index].Outcome);
    });
    if (ShowProgress)
        std::fputs("\r\033[K", stderr);
    return AllDone ? ExitOk : ExitFailed;
}

} // namespace

int main(int argc, char** argv)
{
    TOptions Options;
    bool OptionsEnded = false;
    for (int Index = 1; Index < argc; ++Index) {
        const std::string Argument = argv[Index];
        if (OptionsEnded || Argument.size() < 2 || Argument[0] != '-') {
            Options.Files.push_back(Argument);
        } else if (Argument == "--") {
            OptionsEnded = true;
        } else if (Argument == "-h" || Argument == "--help") {
            std::fputs(SynopsisText, stdout);
            std::fputs(UsageText, stdout);
            return CheckedStandardOutput(ExitOk);
        } else if (Argument == "-V" || Argument == "--version") {
            std::printf("%s %s\n", ProgramName, Version);
            return CheckedStandardOutput(ExitOk);
        } else if (Argument == "-v" || Argument == "--verbose") {
            Options.Verbose = true;
        } else if (Argument == "-o" || Argument == "--out-dir") {
            if (++Index >= argc)
                return UsageError("option '" + Argument + "' needs a folder");
            Options.OutDir = argv[Index];
            Options.HasOutDir = true;
        } else if (Argument == "-j" || Argument == "--jobs") {
            if (++Index >= argc)
                return UsageError("option '" + Argument + "' needs a number");
            if (!ParseJobs(argv[Index], Options.Jobs))
                return UsageError("invalid number of jobs '" + std::string(argv[Index]) + "'");
        } else if (Argument.rfind("--jobs=", 0) == 0 || (Argument.rfind("-j", 0) == 0 && Argument[2] != '-')) {
            const std::string Count = Argument.substr(Argument[1] == 'j' ? 2 : std::strlen("--jobs="));
            if (!ParseJobs(Count, Options.Jobs))
                return UsageError("invalid number of jobs '" + Count + "'");
        } else if (Argument.rfind("--out-dir=", 0) == 0) {
            Options.OutDir = Argument.substr(std::strlen("--out-dir="));
            Options.HasOutDir = true;
        } else {
            return UsageError("unknown option '" + Argument + "'");
        }
    }

    if (Options.HasOutDir) {
        if (Options.OutDir.empty())
            return UsageError("the folder of '--out-dir' is empty");
        if (Options.Files.empty())
            return UsageError("no input files");
        return CheckedStandardOutput(RunBatch(Options));
    }
    if (Options.Files.size() != 2)
        return UsageError(Options.Files.empty() ? "no input and output files" : "expected one INPUT and one OUTPUT");
    const int Threads = Options.Jobs > 0 ? Options.Jobs : ProcessorCount();
    const TOutcome Outcome = Convert(Options.Files[0], Options.Files[1], Options.Verbose, ReadingThreadsFor(Threads, 1));
    Show(Outcome);
    return CheckedStandardOutput(Outcome.Done ? ExitOk : ExitFailed);
}
