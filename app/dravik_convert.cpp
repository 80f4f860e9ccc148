// dravik-convert: the batch converter, on the window's own engine.

#include "BatchInputs.h"
#include "CommandLine.h"
#include "ProgressLine.h"

#include "batch/Batch.h"
#include "export/PictureExport.h"
#include "platform/Errors.h"
#include "platform/Parallel.h"
#include "platform/Process.h"
#include "platform/Targets.h"
#include "platform/Temporaries.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <malloc.h>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr const char* ProgramName = "dravik-convert";
constexpr const char* Version = DRAVIK_VERSION;
// The size each thread's own malloc heap starts with in a batch, in bytes.
constexpr int WorkerHeapBytes = 4 << 20;

constexpr const char* SynopsisText = "Usage: dravik-convert [OPTION]... [--] INPUT OUTPUT\n"
                                     "  or:  dravik-convert [OPTION]... --out-dir DIR [--] INPUT...\n";

const char* const UsageText = "Turn the bytes of any file into a black-and-white mosaic saved as a JPEG,\n"
                              "the same picture the Dravik Converter window saves, or exactly, as a PNG.\n"
                              "\n"
                              "  -o, --out-dir DIR  convert every INPUT to DIR/NAME.jpg (NAME.png with\n"
                              "                     --format png), NAME being the input's name without its\n"
                              "                     last extension\n"
                              "      --format FORMAT  jpeg (the default): the window's JPEG of quality 30;\n"
                              "                     png: the mosaic exactly, as a 1-bit grey PNG\n"
                              "      --cells        with --format png: one pixel for each 10 x 10 cell\n"
                              "      --files-from LIST  also convert the inputs LIST names, one a line,\n"
                              "                     after those on the command line; '-' reads standard\n"
                              "                     input. Read as the work goes: a list of any length\n"
                              "                     takes the same memory. Needs --out-dir\n"
                              "  -0, --null         names in LIST are separated by NUL bytes, not by line\n"
                              "                     ends, so that any name works\n"
                              "  -j, --jobs N       work on up to N processors (default: all of them): up to\n"
                              "                     N files at once, and threads reading ahead for each file\n"
                              "                     while there are fewer files than N; messages still\n"
                              "                     follow the order of the inputs\n"
                              "  -v, --verbose      print one line per file with its size, its picture size\n"
                              "                     and how the picture was encoded, on standard output, or\n"
                              "                     on standard error when the picture goes to standard\n"
                              "                     output\n"
                              "  -h, --help         show this help and exit\n"
                              "  -V, --version      show the version and exit\n"
                              "      --             end the options: every argument after it is a file\n"
                              "                     name, also one starting with '-'\n"
                              "\n"
                              "Short options may be grouped (-vj4) and take their value joined or apart\n"
                              "(-oDIR, -o DIR); a long option may be shortened to any prefix no other\n"
                              "option shares (--verb) and takes its value after '=' or apart.\n"
                              "\n"
                              "An INPUT of '-' is standard input (once in a batch, saved as DIR/stdin.jpg or\n"
                              "DIR/stdin.png); an OUTPUT of '-' is standard output, never a terminal. An\n"
                              "existing output file is replaced whole, or not at all when the conversion\n"
                              "fails; a pipe or a device is written straight through, and an output that\n"
                              "is the input itself is refused. An empty input gives an empty output file.\n"
                              "On a terminal, a run that takes longer than half a second shows its\n"
                              "progress on standard error. Exit status: 0 when every file was converted,\n"
                              "1 when any conversion failed or the standard output could not be written,\n"
                              "2 for a usage error.\n";

enum TOptionId {
    OutDirOption,
    FormatOption,
    CellsOption,
    FilesFromOption,
    NullOption,
    JobsOption,
    VerboseOption,
    HelpOption,
    VersionOption,
};

constexpr TOptionRow OptionRows[] = {
    { OutDirOption, "out-dir", 'o', "a folder" },
    { FormatOption, "format", 0, "a value" },
    { CellsOption, "cells", 0, nullptr },
    { FilesFromOption, "files-from", 0, "a value" },
    { NullOption, "null", '0', nullptr },
    { JobsOption, "jobs", 'j', "a number" },
    { VerboseOption, "verbose", 'v', nullptr },
    { HelpOption, "help", 'h', nullptr },
    { VersionOption, "version", 'V', nullptr },
};

constexpr TProgramSyntax Syntax { ProgramName, SynopsisText, OptionRows };

// The most files converted at once.
constexpr int MaxJobs = 1024;

struct TOptions {
    std::string OutDir;
    bool HasOutDir = false;
    bool Verbose = false;
    int Jobs = 0;
    std::vector<std::string> Files;
    TPictureFormat Format = TPictureFormat::Jpeg;
    bool Cells = false;
    std::vector<std::string> Lists;
    bool NulSeparated = false;
};

// The progress line on the terminal: every other line written clears it first,
// so that it starts a line of its own.
TProgressLine Progress;

void ClearProgress() { Progress.Clear(); }

// Control characters of names are shown escaped, so that a message stays
// one line and never drives the terminal.
std::string ReportText(const std::string& Message)
{
    return std::string(ProgramName) + ": " + EscapedControls(DisplayText(Message)) + "\n";
}

// Writes Text with its control characters escaped, needing no memory.
void PutEscaped(const char* Text, std::FILE* Stream)
{
    for (const char* Byte = Text; *Byte; ++Byte) {
        const auto Code = static_cast<unsigned char>(*Byte);
        if (Code < 0x20 || Code == 0x7F)
            std::fprintf(Stream, "\\%03o", Code);
        else
            std::fputc(*Byte, Stream);
    }
}

void Report(const std::string& Message) { Progress.Write(stderr, ReportText(Message).c_str()); }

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

bool ParseJobs(const std::string& Text, int& Jobs)
{
    if (Text.empty() || Text.size() > 4 || Text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    Jobs = std::stoi(Text);
    return Jobs >= 1 && Jobs <= MaxJobs;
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
    } catch (const std::exception& Error) {
        return ReportText("Cannot convert file \"" + FullPath(Input) + "\". " + Error.what());
    } catch (...) {
        return ReportText("Cannot convert file \"" + FullPath(Input) + "\". Unknown error");
    }
}

// Prints what converting one file came to: a line with its sizes on
// VerboseLines unless that is null; a failure's message on standard error.
// Without the memory to build them, a failure gets a message made of the
// name as given, and a verbose line lost counts as a failed write.
void Show(const TBatchTask& Task, const TFileOutcome& Outcome, std::FILE* VerboseLines)
{
    try {
        if (Outcome.Done && VerboseLines) {
            const std::string Line
                = EscapedControls(Task.Input + ": " + std::to_string(Outcome.Bytes) + " bytes -> "
                      + std::to_string(Outcome.Picture.Width) + " x " + std::to_string(Outcome.Picture.Height)
                      + " pixels -> " + Task.Output + " (" + Outcome.Encoder + ")")
                + "\n";
            Progress.Quiet([&] {
                std::fputs(Line.c_str(), VerboseLines);
                FlushStandardOutput();
            });
        }
        if (!Outcome.Done) {
            Progress.Write(stderr, FailureText(Task.Input, Outcome.Failure).c_str());
        }
    } catch (const std::bad_alloc&) {
        if (Outcome.Done) {
            if (StandardOutputError == 0)
                StandardOutputError = ENOMEM;
            return;
        }
        ClearProgress();
        std::fprintf(stderr, "%s: Cannot convert file \"", ProgramName);
        PutEscaped(Task.Input.c_str(), stderr);
        std::fputs("\". Out of memory.\n", stderr);
    }
}

// Prints a batch's outcomes in the order of the inputs, and counts them for
// the progress line.
class TPrinter final : public TBatchReporter {
public:
    explicit TPrinter(bool ShowVerbose)
        : Verbose(ShowVerbose)
    {
    }

    void Awaiting(size_t, const TBatchTask&) override { }

    void Finished(size_t, const TBatchTask& Task, const TFileOutcome& Outcome) override
    {
        Show(Task, Outcome, Verbose ? stdout : nullptr);
        Reported.fetch_add(1, std::memory_order_relaxed);
    }

    std::atomic<size_t> Reported = 0;

private:
    const bool Verbose;
};

int ConvertBatch(const TOptions& Options)
{
    // Each worker's allocations come from a heap of its own. Started large,
    // the heaps need not grow while the first files convert: each growth
    // changes the memory map, which stalls the page faults of every other
    // thread. Pages not touched cost no memory. Set before any thread starts.
    ::mallopt(M_TOP_PAD, WorkerHeapBytes); // NOLINT(concurrency-mt-unsafe): no other thread runs yet
    const auto Separator = Options.NulSeparated ? TInputList::TSeparator::Nul : TInputList::TSeparator::Newline;
    std::unique_ptr<TBatchInputs> Source;
    try {
        Source
            = std::make_unique<TBatchInputs>(Options.Files, Options.Lists, Separator, Options.OutDir, Options.Format);
    } catch (const Exception& Error) {
        Report(Error.Message());
        return ExitFailed;
    }
    TPrinter Printer(Options.Verbose);
    std::atomic<int64_t> BytesDone = 0;
    int64_t Total = -1;
    if (::isatty(STDERR_FILENO)) {
        try {
            Total = Source->CountAhead();
        } catch (const Exception&) {
            // The list's error shows when the batch reaches it.
        }
    }
    Progress.Start([&](double) {
        return std::string(ProgramName) + ": "
            + BatchProgressText(Printer.Reported.load(std::memory_order_relaxed), Total, BytesDone.load());
    });
    const int Jobs = Options.Jobs > 0 ? Options.Jobs : ProcessorCount();
    bool AllDone = RunBatch(*Source, Jobs, Printer, { Options.Format, &BytesDone });
    Progress.Stop();
    if (!Source->ListError().empty()) {
        Report(Source->ListError());
        AllDone = false;
    }
    return AllDone ? ExitOk : ExitFailed;
}

// Whether writing to Output writes to this process's standard output: its
// name, or a name of the very file or pipe standard output is.
bool WritesStandardOutput(const std::string& Output)
{
    if (ResolveTarget(Output).Descriptor == STDOUT_FILENO)
        return true;
    struct stat Target { };
    struct stat Standard { };
    return ::stat(Output.c_str(), &Target) == 0 && ::fstat(STDOUT_FILENO, &Standard) == 0
        && Target.st_dev == Standard.st_dev && Target.st_ino == Standard.st_ino;
}

// Converts one file, its progress shown on a terminal.
int ConvertOne(const TOptions& Options)
{
    const int Threads = Options.Jobs > 0 ? Options.Jobs : ProcessorCount();
    // "-" as the output is standard output, written where it leads.
    const TBatchTask Task { Options.Files[0], Options.Files[1] == "-" ? "/dev/stdout" : Options.Files[1] };
    struct stat Status { };
    const bool Known
        = Task.Input == "-" ? ::fstat(STDIN_FILENO, &Status) == 0 : ::stat(Task.Input.c_str(), &Status) == 0;
    const int64_t Size = Known && S_ISREG(Status.st_mode) ? Status.st_size : 0;
    std::atomic<int64_t> BytesDone = 0;
    Progress.Start([&](double Seconds) {
        return std::string(ProgramName) + ": " + FileProgressText(BytesDone.load(), Size, Seconds);
    });
    const TFileOutcome Outcome = ConvertFile(Task, Threads, { Options.Format, &BytesDone });
    Progress.Stop();
    // As tar does, the verbose line keeps out of a picture on standard output.
    std::FILE* const VerboseLines = !Options.Verbose ? nullptr : WritesStandardOutput(Task.Output) ? stderr : stdout;
    Show(Task, Outcome, VerboseLines);
    return CheckedStandardOutput(Outcome.Done ? ExitOk : ExitFailed);
}

// Why the options cannot go together, or nothing when they can.
std::string OptionsFault(const TOptions& Options)
{
    if (Options.Cells && Options.Format != TPictureFormat::Png)
        return "option '--cells' needs '--format png'";
    if (Options.NulSeparated && Options.Lists.empty())
        return "option '--null' needs '--files-from'";
    if (!Options.Lists.empty() && !Options.HasOutDir)
        return "option '--files-from' needs '--out-dir'";
    if (!Options.HasOutDir) {
        if (Options.Files.size() != 2)
            return Options.Files.empty() ? "no input and output files." : "expected one INPUT and one OUTPUT.";
        return {};
    }
    if (Options.OutDir.empty())
        return "the folder of '--out-dir' is empty";
    if (Options.Files.empty() && Options.Lists.empty())
        return "no input files.";
    if (std::count(Options.Files.begin(), Options.Files.end(), "-")
            + std::count(Options.Lists.begin(), Options.Lists.end(), "-")
        > 1)
        return "'-' can stand for standard input only once.";
    return {};
}

// Converts the files the options name, once all options are read.
int Convert(TOptions& Options)
{
    if (const std::string Fault = OptionsFault(Options); !Fault.empty())
        return UsageError(Syntax, Fault);
    if (Options.Cells)
        Options.Format = TPictureFormat::PngCells;
    if (Options.HasOutDir)
        return CheckedStandardOutput(ConvertBatch(Options));
    return ConvertOne(Options);
}

std::optional<int> PrintHelp()
{
    std::fputs(SynopsisText, stdout);
    std::fputs(UsageText, stdout);
    return CheckedStandardOutput(ExitOk);
}

std::optional<int> PrintVersion()
{
    std::printf("%s %s\n", ProgramName, Version);
    return CheckedStandardOutput(ExitOk);
}

std::optional<int> TakeJobs(TOptions& Options, const char* Value)
{
    if (!ParseJobs(Value, Options.Jobs))
        return UsageError(Syntax, "invalid number of jobs '" + std::string(Value) + "'");
    return std::nullopt;
}

std::optional<int> TakeFormat(TOptions& Options, const std::string& Value)
{
    if (Value != "png" && Value != "jpeg")
        return UsageError(Syntax, "unknown format '" + Value + "': use 'jpeg' or 'png'");
    Options.Format = Value == "png" ? TPictureFormat::Png : TPictureFormat::Jpeg;
    return std::nullopt;
}

// Takes one option of the command line, or one file name.
std::optional<int> TakeOption(TOptions& Options, int Id, const char* Value)
{
    switch (Id) {
    case OperandId:
        Options.Files.emplace_back(Value);
        break;
    case OutDirOption:
        Options.OutDir = Value;
        Options.HasOutDir = true;
        break;
    case FormatOption:
        return TakeFormat(Options, Value);
    case CellsOption:
        Options.Cells = true;
        break;
    case FilesFromOption:
        Options.Lists.emplace_back(Value);
        break;
    case NullOption:
        Options.NulSeparated = true;
        break;
    case JobsOption:
        return TakeJobs(Options, Value);
    case VerboseOption:
        Options.Verbose = true;
        break;
    case HelpOption:
        return PrintHelp();
    case VersionOption:
        return PrintVersion();
    }
    return std::nullopt;
}

// Reads the options and converts the files they name.
int Run(int argc, char** argv)
{
    TOptions Options;
    const auto Take = [&](int Id, const char* Value) { return TakeOption(Options, Id, Value); };
    if (const std::optional<int> Ended = ReadCommandLine(Syntax, argc, argv, Take))
        return *Ended;
    return Convert(Options);
}

} // namespace

int main(int argc, char** argv)
{
    // A closed standard descriptor would be taken by the first file opened,
    // and messages would land in it.
    OpenClosedStandardDescriptors();
    RemoveTemporariesOnSignals();
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        ClearProgress();
        std::fputs("dravik-convert: Out of memory.\n", stderr);
    } catch (const std::exception& Error) {
        ClearProgress();
        std::fprintf(stderr, "dravik-convert: %s\n", Error.what());
    }
    return ExitFailed;
}
