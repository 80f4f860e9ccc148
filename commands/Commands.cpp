#include "commands/Commands.h"

#include "commands/BatchInputs.h"
#include "commands/CommandLine.h"
#include "commands/Fingerprints.h"
#include "commands/Messages.h"
#include "commands/ProgressLine.h"
#include "commands/Records.h"

#include "batch/Batch.h"
#include "export/PictureExport.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/Parallel.h"
#include "platform/Process.h"
#include "platform/Threads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <malloc.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The size each thread's own malloc heap starts with in a batch, in bytes.
constexpr int WorkerHeapBytes = 4 << 20;

// "NAME: 1 byte -> 1 x 1 pixels -> OUTPUT (how it was encoded)"; an empty
// input has nothing to encode.
std::string VerboseLine(const TBatchTask& Task, const TFileOutcome& Outcome)
{
    const std::string Bytes = std::to_string(Outcome.Bytes) + (Outcome.Bytes == 1 ? " byte" : " bytes");
    const std::string Encoded = Outcome.Bytes == 0 ? "nothing to code" : Outcome.Encoder;
    return EscapedControls(Task.Input + ": " + Bytes + " -> " + std::to_string(Outcome.Picture.Width) + " x "
               + std::to_string(Outcome.Picture.Height) + " pixels -> " + Task.Output + " (" + Encoded + ")")
        + "\n";
}

// Prints what converting one file came to: a line with its sizes on
// VerboseLines unless that is null; a failure's message on standard error.
// Without the memory to build them, a failure gets a message made of the
// name as given, and a verbose line lost counts as a failed write.
void Show(const TBatchTask& Task, const TFileOutcome& Outcome, std::FILE* VerboseLines)
{
    // An output left alone, as -n asks, is not spoken of.
    if (Outcome.Kept)
        return;
    try {
        if (Outcome.Done && VerboseLines)
            PrintLine(VerboseLine(Task, Outcome), VerboseLines);
        if (!Outcome.Done)
            ReportFailure(Task.Input, Outcome.Failure);
    } catch (const std::bad_alloc&) {
        if (Outcome.Done) {
            if (StandardOutputError == 0)
                StandardOutputError = ENOMEM;
            return;
        }
        ReportOutOfMemory(Task.Input.c_str());
    }
}

// Prints a batch's outcomes in the order of the inputs, with the record of
// each when Records is given, and counts them for the progress line.
class TPrinter final : public TBatchReporter {
public:
    TPrinter(std::FILE* VerboseLines, TRecords* Records)
        : Verbose(VerboseLines)
        , Lines(Records)
    {
    }

    void Awaiting(size_t, const TBatchTask&) override { }

    void Finished(size_t, const TBatchTask& Task, const TFileOutcome& Outcome) override
    {
        Show(Task, Outcome, Verbose);
        if (Lines)
            Lines->Write(RecordOf(Task, Task.Output, Outcome));
        Reported.fetch_add(1, std::memory_order_relaxed);
    }

    std::atomic<size_t> Reported = 0;

private:
    std::FILE* const Verbose;
    TRecords* const Lines;
};

// Whether the records of the run go to standard output: the lines of
// --info, or the manifest "-".
bool RecordsToStandardOutput(const TOptions& Options)
{
    return Options.Info || (Options.HasManifest && Options.ManifestName == "-");
}

// Where the run's records go, or null when it keeps none. Throws
// EFCreateError when the manifest cannot be created.
std::unique_ptr<TRecords> OpenRecords(const TOptions& Options)
{
    if (!Options.Info && !Options.HasManifest)
        return nullptr;
    std::vector<std::string> Inputs = Options.Files;
    Inputs.insert(Inputs.end(), Options.Lists.begin(), Options.Lists.end());
    const bool ToFile = Options.HasManifest && Options.ManifestName != "-";
    return std::make_unique<TRecords>(RecordsToStandardOutput(Options), ToFile ? Options.ManifestName : "", Inputs);
}

int ConvertBatch(const TOptions& Options)
{
    // Each worker's allocations come from a heap of its own. Started large,
    // the heaps need not grow while the first files convert: each growth
    // changes the memory map, which stalls the page faults of every other
    // thread. Pages not touched cost no memory. Set before any thread starts.
    ::mallopt(M_TOP_PAD, WorkerHeapBytes); // NOLINT(concurrency-mt-unsafe): no other thread runs yet
    const auto Separator = Options.NulSeparated ? TInputList::TSeparator::Nul : TInputList::TSeparator::Newline;
    std::unique_ptr<TRecords> Records;
    try {
        MakeOutputFolder(Options.OutDir);
        Records = OpenRecords(Options);
    } catch (const Exception& Error) {
        Report(Error.Message());
        return ExitFailed;
    }
    const auto Source = std::make_unique<TBatchInputs>(Options.Files, Options.Lists, Separator, Options.OutDir,
        Options.Format, Options.KeepPaths ? TFolderKeeping::Kept : TFolderKeeping::None);
    TShardTasks Shard(*Source, Options.Shard);
    // Records on standard output have it to themselves.
    const bool RecordsOut = RecordsToStandardOutput(Options);
    std::FILE* const VerboseLines = !Options.Verbose ? nullptr : RecordsOut ? stderr : stdout;
    TPrinter Printer(VerboseLines, Records.get());
    std::atomic<int64_t> BytesDone = 0;
    int64_t Total = -1;
    // A shard's share of the inputs is known only as they are read.
    if (::isatty(STDERR_FILENO) && !Options.HasShard) {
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
    const TThreadDecision Jobs = DecideThreads({ .Asked = Options.Jobs });
    // The threads and why come before the lines of the files.
    if (VerboseLines)
        PrintLine(Jobs.Line() + "\n", VerboseLines);
    const TBatchOutput Output { Options.Format, &BytesDone, Options.Info ? &InfoFieldsOf : nullptr,
        Options.SkipExisting ? TExisting::Keep : TExisting::Replace, RecordsOut || Options.Verbose };
    const bool AllDone = RunBatch(Shard, Jobs.Threads, Printer, Output);
    Progress.Stop();
    const bool Recorded = !Records || Records->Commit();
    return AllDone && Recorded ? ExitOk : ExitFailed;
}

// The progress of one file of Size bytes (0: not known) with Done bytes
// converted. An input of no known size, a pipe, is first copied whole: the
// line shows the bytes read so far, and then the conversion of the copy.
std::string SingleProgressText(int64_t Done, int64_t Size, int64_t Copied, double Seconds)
{
    if (Size > 0 || Copied == 0)
        return FileProgressText(Done, Size, Seconds);
    return Done == 0 ? FileProgressText(Copied, 0, Seconds) : FileProgressText(Done, Copied, Seconds);
}

// Converts Input to Output, its progress shown on a terminal; with --info or
// --manifest, writes its record too.
int ConvertOne(const TOptions& Options, const std::string& Input, const std::string& Output)
{
    std::unique_ptr<TRecords> Records;
    try {
        Records = OpenRecords(Options);
    } catch (const Exception& Error) {
        Report(Error.Message());
        return CheckedStandardOutput(ExitFailed);
    }
    const bool RecordsOut = RecordsToStandardOutput(Options);
    // "-" as the output is standard output, written where it leads.
    const TBatchTask Task { Input, Output == "-" ? "/dev/stdout" : Output };
    // Standard output, even where it leads to a file, is always written.
    const bool ToStandardOutput = WritesStandardOutput(Task.Output);
    struct stat Status = {};
    const bool Known
        = Task.Input == "-" ? ::fstat(STDIN_FILENO, &Status) == 0 : ::stat(Task.Input.c_str(), &Status) == 0;
    const int64_t Size = Known && S_ISREG(Status.st_mode) ? Status.st_size : 0;
    const TThreadDecision Threads
        = DecideThreads({ .Asked = Options.Jobs, .Bytes = Known && S_ISREG(Status.st_mode) ? Size : -1 });
    std::atomic<int64_t> BytesDone = 0;
    const int64_t CopiedBefore = BytesCopiedToTemporaries();
    Progress.Start([&](double Seconds) {
        return std::string(ProgramName) + ": "
            + SingleProgressText(BytesDone.load(), Size, BytesCopiedToTemporaries() - CopiedBefore, Seconds);
    });
    const TBatchOutput Written { Options.Format, &BytesDone, Options.Info ? &InfoFieldsOf : nullptr,
        Options.SkipExisting && !ToStandardOutput ? TExisting::Keep : TExisting::Replace,
        RecordsOut || (Options.Verbose && !ToStandardOutput) };
    const TFileOutcome Outcome = ConvertFile(Task, Threads.Threads, Written);
    Progress.Stop();
    // As tar does, the verbose line keeps out of a picture on standard
    // output, and so out of the records there.
    std::FILE* const VerboseLines = !Options.Verbose ? nullptr : ToStandardOutput || RecordsOut ? stderr : stdout;
    // The threads and why come before the line of the file; of a file left
    // alone (-n) nothing is said.
    if (VerboseLines && !Outcome.Kept)
        PrintLine(Threads.Line() + "\n", VerboseLines);
    Show(Task, Outcome, VerboseLines);
    if (Records)
        Records->Write(RecordOf(Task, Output, Outcome));
    const bool Recorded = !Records || Records->Commit();
    return CheckedStandardOutput((Outcome.Done || Outcome.Kept) && Recorded ? ExitOk : ExitFailed);
}

// Why the options of --info without --out-dir cannot go together.
std::string InfoFault(const TOptions& Options)
{
    if (Options.Files.empty() && Options.Lists.empty())
        return "no input files.";
    if (!Options.HasPicture)
        return {};
    if (Options.Files.size() != 1 || !Options.Lists.empty())
        return "option '--picture' saves the picture of one INPUT";
    if (Options.PictureName.empty())
        return "the file of '--picture' is empty";
    // The picture and the lines would mix in one stream.
    if (Options.PictureName == "-" || WritesStandardOutput(Options.PictureName))
        return "option '--picture' cannot write to standard output, where the lines of '--info' go";
    return {};
}

// Why the options of a run without --out-dir cannot go together.
// Why the options of --compare cannot go together. -n would leave a DIFF
// that exists in doubt, and the difference is a PNG whatever --format says.
std::string CompareFault(const TOptions& Options)
{
    if (Options.Files.size() != 2 || !Options.Lists.empty())
        return "option '--compare' needs two files, A and B.";
    if (Options.Info)
        return "options '--compare' and '--info' do not go together";
    if (Options.SkipExisting)
        return "options '--compare' and '--skip-existing' do not go together";
    if (Options.FormatGiven || Options.Cells)
        return "option '--compare' writes its difference as a PNG of one pixel a cell, whatever '--format' says";
    return {};
}

std::string SingleFault(const TOptions& Options)
{
    if (Options.Compare) {
        if (std::string Fault = CompareFault(Options); !Fault.empty())
            return Fault;
    } else if (Options.HasDiff) {
        return "option '--diff' needs '--compare'";
    } else if (Options.Info) {
        return InfoFault(Options);
    } else if (!Options.Lists.empty()) {
        return "option '--files-from' needs '--out-dir'";
    } else if (Options.Files.size() != 2) {
        return Options.Files.empty() ? "no input and output files." : "expected one INPUT and one OUTPUT.";
    }
    if (Options.HasDiff && Options.DiffName.empty())
        return "the file of '--diff' is empty";
    return {};
}

// Why --manifest cannot go with the other options, or nothing.
std::string ManifestFault(const TOptions& Options)
{
    if (!Options.HasManifest)
        return {};
    if (Options.ManifestName.empty())
        return "the file of '--manifest' is empty";
    if (Options.Compare || (Options.Info && !Options.HasOutDir && !Options.HasPicture))
        return "option '--manifest' records pictures: it needs '--out-dir', '--picture' or an OUTPUT";
    if (Options.ManifestName != "-" && !WritesStandardOutput(Options.ManifestName))
        return {};
    if (Options.Info)
        return "option '--manifest' cannot write to standard output, where the lines of '--info' go";
    const bool PictureOut = !Options.HasOutDir && Options.Files.size() == 2
        && (Options.Files[1] == "-" || WritesStandardOutput(Options.Files[1]));
    return PictureOut ? "the manifest and the picture cannot both go to standard output" : "";
}

// Why the options cannot go together, or nothing when they can.
std::string OptionsFault(const TOptions& Options)
{
    if (Options.Cells && Options.Format != TPictureFormat::Png)
        return "option '--cells' needs '--format png'";
    if (Options.NulSeparated && Options.Lists.empty())
        return "option '--null' needs '--files-from'";
    if (Options.HasPicture && !Options.Info)
        return "option '--picture' needs '--info'";
    if (Options.KeepPaths && !Options.HasOutDir)
        return "option '--keep-paths' needs '--out-dir'";
    if (Options.HasShard && (Options.HasPicture || !(Options.HasOutDir || Options.Info)))
        return Options.HasPicture ? "options '--shard' and '--picture' do not go together"
                                  : "option '--shard' needs '--out-dir' or '--info'";
    if (std::string Fault = ManifestFault(Options); !Fault.empty())
        return Fault;
    // Every file named is an input but the OUTPUT of a single conversion.
    const bool AllInputs = Options.HasOutDir || Options.Compare || Options.Info;
    if (AllInputs)
        for (const std::string& Twice :
            { StandardInputFault(Options.Files, Options.Lists), PipeTwiceFault(Options.Files, Options.Lists) })
            if (!Twice.empty())
                return Twice + ".";
    if (!Options.HasOutDir)
        return SingleFault(Options);
    if (Options.Compare || Options.HasDiff)
        return "options '--compare' and '--diff' write no pictures into '--out-dir'";
    if (Options.HasPicture)
        return "options '--out-dir' and '--picture' do not go together";
    if (Options.OutDir.empty())
        return "the folder of '--out-dir' is empty";
    if (Options.Files.empty() && Options.Lists.empty())
        return "no input files.";
    return {};
}

} // namespace

int Convert(TOptions& Options, const TSyntaxes& Program)
{
    if (!Options.FormatGiven && !Options.HasOutDir && !Options.Compare) {
        if (Options.HasPicture)
            Options.Format = FormatFromName(Options.PictureName);
        else if (!Options.Info && Options.Files.size() == 2)
            Options.Format = FormatFromName(Options.Files[1]);
    }
    if (const std::string Fault = OptionsFault(Options); !Fault.empty())
        return UsageError(Options.Compare ? Program.Comparing
                : Options.Info            ? Program.Describing
                                          : Program.Converting,
            Fault);
    if (Options.Cells)
        Options.Format = TPictureFormat::PngCells;
    if (Options.Compare)
        return CompareFiles(Options);
    if (Options.HasOutDir)
        return CheckedStandardOutput(ConvertBatch(Options));
    if (Options.HasPicture)
        return ConvertOne(Options, Options.Files[0], Options.PictureName);
    if (Options.Info)
        return DescribeFiles(Options);
    return ConvertOne(Options, Options.Files[0], Options.Files[1]);
}
