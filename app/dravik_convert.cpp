// dravik-convert: the batch converter, on the window's own engine.

#include "batch/Batch.h"
#include "platform/Errors.h"
#include "platform/Process.h"
#include "platform/Temporaries.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr const char* ProgramName = "dravik-convert";
constexpr const char* Version = DRAVIK_VERSION;

enum TExitStatus { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

const char* const SynopsisText = "Usage: dravik-convert [OPTION]... [--] INPUT OUTPUT\n"
                                 "  or:  dravik-convert [OPTION]... --out-dir DIR [--] INPUT...\n";

const char* const UsageText = "Turn the bytes of any file into a black-and-white mosaic saved as a JPEG,\n"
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
                              "An INPUT of '-' is standard input (once in a batch, saved as DIR/stdin.jpg);\n"
                              "an OUTPUT of '-' is standard output, never a terminal. An existing output\n"
                              "file is replaced whole, or not at all when the conversion fails; a pipe or\n"
                              "a device is written straight through, and an output that is the input\n"
                              "itself is refused. Exit status: 0 when every file was converted, 1 when any\n"
                              "conversion failed or the standard output could not be written, 2 for a\n"
                              "usage error.\n";

// The most files converted at once.
constexpr int MaxJobs = 1024;

struct TOptions {
    std::string OutDir;
    bool HasOutDir = false;
    bool Verbose = false;
    int Jobs = 0;
    std::vector<std::string> Files;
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

// The name of standard input's picture in a batch.
constexpr const char* StandardInputPicture = "stdin";

std::string OutputNameFor(const std::string& Directory, const std::string& Input)
{
    const std::filesystem::path Name
        = Input == "-" ? std::filesystem::path(StandardInputPicture) : std::filesystem::path(Input).filename();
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
    } catch (const std::exception& Error) {
        return ReportText("Cannot convert file \"" + FullPath(Input) + "\". " + Error.what());
    } catch (...) {
        return ReportText("Cannot convert file \"" + FullPath(Input) + "\". Unknown error");
    }
}

// Prints what converting one file came to: with Verbose, a line with its
// sizes on standard output; a failure's message on standard error. Without
// the memory to build them, a failure gets a message made of the name as
// given, and a verbose line lost counts as a failed write.
void Show(const TBatchTask& Task, const TFileOutcome& Outcome, bool Verbose)
{
    try {
        if (Outcome.Done && Verbose) {
            const std::string Line = EscapedControls(Task.Input + ": " + std::to_string(Outcome.Bytes) + " bytes -> "
                                         + std::to_string(Outcome.Picture.Width) + " x "
                                         + std::to_string(Outcome.Picture.Height) + " pixels -> " + Task.Output)
                + "\n";
            std::fputs(Line.c_str(), stdout);
            FlushStandardOutput();
        }
        if (!Outcome.Done) {
            const std::string Message = FailureText(Task.Input, Outcome.Failure);
            ClearProgress();
            std::fputs(Message.c_str(), stderr);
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

// Prints a batch's progress and outcomes in the order of the inputs.
class TPrinter final : public TBatchReporter {
public:
    explicit TPrinter(const TOptions& Options)
        : Verbose(Options.Verbose)
        , Total(Options.Files.size())
        , ShowProgress(::isatty(STDERR_FILENO) && !Options.Verbose && Options.Files.size() > 1)
    {
    }
    ~TPrinter()
    {
        if (ShowProgress)
            std::fputs("\r\033[K", stderr);
    }
    TPrinter(const TPrinter&) = delete;
    TPrinter& operator=(const TPrinter&) = delete;

    void Awaiting(size_t Index, const TBatchTask& Task) override
    {
        if (ShowProgress) {
            std::fprintf(stderr, "\r\033[K[%zu/%zu] ", Index + 1, Total);
            PutEscaped(Task.Input.c_str(), stderr);
            ProgressShown = true;
        }
    }

    void Finished(size_t, const TBatchTask& Task, const TFileOutcome& Outcome) override
    {
        Show(Task, Outcome, Verbose);
    }

private:
    const bool Verbose;
    const size_t Total;
    const bool ShowProgress;
};

int ConvertBatch(const TOptions& Options)
{
    std::vector<TBatchTask> Tasks;
    Tasks.reserve(Options.Files.size());
    for (const std::string& Input : Options.Files)
        Tasks.push_back({ Input, OutputNameFor(Options.OutDir, Input) });
    TTaskList Source(std::move(Tasks));
    const int Jobs = Options.Jobs > 0 ? Options.Jobs : ProcessorCount();
    bool AllDone = false;
    {
        TPrinter Printer(Options);
        AllDone = RunBatch(Source, Jobs, Printer);
    }
    return AllDone ? ExitOk : ExitFailed;
}

// Converts the files the options name, once all options are read.
int Convert(const TOptions& Options)
{
    if (Options.HasOutDir) {
        if (Options.OutDir.empty())
            return UsageError("the folder of '--out-dir' is empty");
        if (Options.Files.empty())
            return UsageError("no input files");
        if (std::count(Options.Files.begin(), Options.Files.end(), "-") > 1)
            return UsageError("'-' can stand for standard input only once");
        return CheckedStandardOutput(ConvertBatch(Options));
    }
    if (Options.Files.size() != 2)
        return UsageError(Options.Files.empty() ? "no input and output files" : "expected one INPUT and one OUTPUT");
    const int Threads = Options.Jobs > 0 ? Options.Jobs : ProcessorCount();
    // "-" as the output is standard output, written where it leads.
    const TBatchTask Task { Options.Files[0], Options.Files[1] == "-" ? "/dev/stdout" : Options.Files[1] };
    const TFileOutcome Outcome = ConvertFile(Task, ReadingThreadsFor(Threads, 1));
    Show(Task, Outcome, Options.Verbose);
    return CheckedStandardOutput(Outcome.Done ? ExitOk : ExitFailed);
}

// Reads the options and converts the files they name.
int Run(int argc, char** argv)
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
