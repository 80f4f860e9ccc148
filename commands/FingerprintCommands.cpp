// The fingerprint verbs of dravik-convert: --compare and --info.

#include "commands/Commands.h"
#include "commands/Fingerprints.h"
#include "commands/Messages.h"
#include "commands/Records.h"

#include "commands/BatchInputs.h"
#include "commands/CommandLine.h"

#include "batch/Batch.h"

#include "platform/Errors.h"
#include "platform/Parallel.h"
#include "platform/Process.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <sys/stat.h>

namespace {

// cmp's exit status for trouble.
constexpr int CompareTrouble = 2;

// The size of the file Input, -1 where it is not known: standard input, a
// pipe, a file that cannot be looked at (its error comes when it is read).
int64_t KnownSize(const std::string& Input)
{
    struct stat Status = {};
    if (Input == "-" || ::stat(Input.c_str(), &Status) != 0 || !S_ISREG(Status.st_mode))
        return -1;
    return Status.st_size;
}

// The threads that read files of up to Bytes bytes; with -v, said on
// standard error (the lines of --compare and --info are on standard output),
// after Name when it is given.
int ThreadsFor(const TOptions& Options, int64_t Bytes, const std::string& Name = {})
{
    const TThreadDecision Decision = DecideThreads({ .Asked = Options.Jobs, .Bytes = Bytes });
    if (Options.Verbose)
        Report(Name.empty() ? Decision.Line() : Name + ": " + Decision.Line());
    return Decision.Threads;
}

// Says on standard error what became of a DIFF named as a file: a name
// that promises another format gets a PNG all the same, and none is
// written when the grids differ in size, so that an old DIFF is not taken
// for this run's.
void SayWhatDiffIs(const std::string& Diff, const TComparison& Found)
{
    const std::string Shown = "\"" + FullPath(Diff) + "\"";
    if (!Found.SameGrid())
        Report("No difference is written to " + Shown + ": the grids differ in size.");
    else if (!AsciiLowerCase(Diff).ends_with(".png"))
        Report("The difference " + Shown + " is written as a PNG.");
}

} // namespace

int CompareFiles(const TOptions& Options)
{
    const std::string& First = Options.Files[0];
    const std::string& Second = Options.Files[1];
    // "-" as the difference is standard output; the line then keeps out of
    // the picture, on standard error.
    const std::string Diff = !Options.HasDiff ? std::string()
        : Options.DiffName == "-"             ? "/dev/stdout"
                                              : Options.DiffName;
    std::FILE* const Lines = !Diff.empty() && WritesStandardOutput(Diff) ? stderr : stdout;
    TComparison Found;
    try {
        // Short of memory, the files are read again on fewer threads.
        const int64_t Larger = std::max(KnownSize(First), KnownSize(Second));
        Found = WithFewerThreadsWhenShort(
            ThreadsFor(Options, Larger), [&](int Threads) { return CompareMosaics(First, Second, Diff, Threads); });
    } catch (...) {
        ReportFailure(First, std::current_exception());
        return CompareTrouble;
    }
    if (!Found.Same())
        PrintLine(EscapedControls(ComparisonLine(First, Second, Found)) + "\n", Lines);
    if (!Diff.empty() && Lines == stdout)
        SayWhatDiffIs(Diff, Found);
    return CheckedStandardOutput(Found.Same() ? ExitOk : ExitFailed, CompareTrouble);
}

int DescribeFiles(const TOptions& Options)
{
    const auto Separator = Options.NulSeparated ? TInputList::TSeparator::Nul : TInputList::TSeparator::Newline;
    TBatchInputs Inputs(Options.Files, Options.Lists, Separator, ".", Options.Format);
    TShardTasks Source(Inputs, Options.Shard);
    bool AllDone = true;
    for (TBatchTask Task; Source.Next(Task); Task = TBatchTask()) {
        try {
            // A list that cannot be read, or an entry that is no name, fails in its place.
            if (Task.Failure)
                std::rethrow_exception(Task.Failure);
            const int Most = ThreadsFor(Options, KnownSize(Task.Input), Task.Input);
            PrintLine(InfoLine(Task.Input,
                WithFewerThreadsWhenShort(Most, [&Task](int Threads) { return DescribeMosaic(Task.Input, Threads); })));
        } catch (...) {
            ReportFailure(Task.Input, std::current_exception());
            // Every input has its line, in its place.
            PrintLine(RecordLine(
                Task.Input, TRecordStatus::Failed, {}, FailureMessage(Task.Input, std::current_exception()), {}));
            AllDone = false;
        }
    }
    return CheckedStandardOutput(AllDone ? ExitOk : ExitFailed);
}
