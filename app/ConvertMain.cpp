// dravik-convert: the batch converter, on the window's own engine.

#include "app/ConvertOptions.h"
#include "commands/CommandLine.h"
#include "commands/Commands.h"
#include "commands/Messages.h"
#include "commands/Shards.h"

#include "platform/Process.h"
#include "platform/Temporaries.h"

#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* Version = DRAVIK_VERSION;
// The most files converted at once.
constexpr int MaxJobs = 1024;

bool ParseJobs(const std::string& Text, int& Jobs)
{
    // At most four digits keep std::stoi far from overflow, and the digits-only test rules out
    // signs, blanks and text it would throw on. 0064 gives 64; 0 and 1025 pass here and fail the
    // range below. Jobs is written before that range is checked, so it is usable only when the
    // result is true.
    if (Text.empty() || Text.size() > 4 || Text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    Jobs = std::stoi(Text);
    return Jobs >= 1 && Jobs <= MaxJobs;
}

// Synopsis's lines as further forms of the help's synopsis: "  or:  ".
void PutOtherForms(const std::string& Synopsis)
{
    // Both prefixes are seven characters wide, so the forms line up. Synopsis must start with this
    // one, as it is cut off by length without being compared. A second line inside Synopsis passes
    // through unchanged.
    constexpr std::string_view First = "Usage: ";
    PutText(("  or:  " + Synopsis.substr(First.size())).c_str());
}

// Returns a status rather than nullopt, so that Run ends with it and converts nothing, even when
// files were named too.
std::optional<int> PrintHelp()
{
    PutText(SynopsisText);
    PutOtherForms(CompareSynopsisText);
    PutOtherForms(InfoSynopsisText);
    PutText(UsageText);
    return CheckedStandardOutput(ExitOk);
}

std::optional<int> PrintVersion()
{
    PutText((std::string(ProgramName) + " " + Version + "\n").c_str());
    return CheckedStandardOutput(ExitOk);
}

std::optional<int> TakeJobs(TOptions& Options, const char* Value)
{
    if (!ParseJobs(Value, Options.Jobs))
        return UsageError(
            Syntax, "invalid number of jobs '" + std::string(Value) + "': use 1 to " + std::to_string(MaxJobs));
    return std::nullopt;
}

std::optional<int> TakeShard(TOptions& Options, const char* Value)
{
    if (!ParseShard(Value, Options.Shard))
        return UsageError(Syntax, "invalid shard '" + std::string(Value) + "': use K/N, K from 1 to N");
    Options.HasShard = true;
    return std::nullopt;
}

// --format's value, in any case, as names ending in ".PNG" are PNG too.
std::optional<int> TakeFormat(TOptions& Options, const std::string& Value)
{
    // The lower-case copy is what is compared, while the error quotes Value as typed. PNG and Jpeg
    // are taken; jpg is not.
    const std::string Format = AsciiLowerCase(Value);
    if (Format == "npy")
        Options.Format = TPictureFormat::Npy;
    else if (Format == "png" || Format == "jpeg")
        Options.Format = Format == "png" ? TPictureFormat::Png : TPictureFormat::Jpeg;
    else
        return UsageError(Syntax, "unknown format '" + Value + "': use 'jpeg', 'png' or 'npy'");
    // Format alone cannot tell its default from the same format asked for, hence a flag of its
    // own.
    Options.FormatGiven = true;
    return std::nullopt;
}

// Takes one option of the command line, or one file name.
std::optional<int> TakeOption(TOptions& Options, int Id, const char* Value)
{
    // There is no default: an id of OptionRows without a case here would be accepted and do
    // nothing. Given twice, an option with a single value keeps the last one, while file names and
    // lists add up in order.
    switch (Id) {
    case OperandId:
        Options.Files.emplace_back(Value);
        break;
    case OutDirOption:
        Options.OutDir = Value;
        // Kept apart from the text, so that an empty DIR still counts as given.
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
    case ShardOption:
        return TakeShard(Options, Value);
    case KeepPathsOption:
        Options.KeepPaths = true;
        break;
    case ManifestOption:
        Options.ManifestName = Value;
        Options.HasManifest = true;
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
    // Only now are all options known, so a check of how they go together belongs after this point:
    // TakeOption sees them one by one, in whatever order they were typed.
    return Convert(Options, { Syntax, CompareSyntax, InfoSyntax });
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
        // std::bad_alloc is itself a std::exception, so its handler must stand first to be
        // reached.
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory();
    } catch (const std::exception& Error) {
        ReportError(Error);
    }
    return ExitFailed;
}
