// dravik-convert: the batch converter, on the window's own engine.

#include "app/ConvertOptions.h"
#include "commands/CommandLine.h"
#include "commands/Commands.h"
#include "commands/Messages.h"

#include "platform/Process.h"
#include "platform/Temporaries.h"

#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>

namespace {

constexpr const char* Version = DRAVIK_VERSION;
// The most files converted at once.
constexpr int MaxJobs = 1024;

bool ParseJobs(const std::string& Text, int& Jobs)
{
    if (Text.empty() || Text.size() > 4 || Text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    Jobs = std::stoi(Text);
    return Jobs >= 1 && Jobs <= MaxJobs;
}

std::optional<int> PrintHelp()
{
    PutText(SynopsisText);
    PutText(FingerprintSynopsisText);
    PutText(UsageText);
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
    Options.FormatGiven = true;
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
    case SkipExistingOption:
        Options.SkipExisting = true;
        break;
    case JobsOption:
        return TakeJobs(Options, Value);
    case CompareOption:
        Options.Compare = true;
        break;
    case DiffOption:
        Options.DiffName = Value;
        Options.HasDiff = true;
        break;
    case InfoOption:
        Options.Info = true;
        break;
    case PictureOption:
        Options.PictureName = Value;
        Options.HasPicture = true;
        break;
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
    return Convert(Options, Syntax);
}

} // namespace

int main(int argc, char** argv)
{
    // A closed standard descriptor would be taken by the first file opened,
    // and messages would land in it.
    OpenClosedStandardDescriptors();
    RemoveTemporariesOnSignals();
    FitThreadsToMemoryLimit();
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
