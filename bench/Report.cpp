/*
 * Turns the figures of a benchmark run into one Markdown page on standard output. PrintReport
 * hands a single string stream through the Print functions in reading order: what was measured,
 * the verdicts against the limits below, then the tables of figures. The figures are only read
 * here; small formatters turn seconds, ratios and MiB into text, and Mark turns a comparison into
 * a verdict. Optional parts that were not measured are left out, by an unset optional or by Find
 * returning null. MachineLine stands apart: its load figures are those of the moment it is called,
 * so it belongs before the measuring.
 */
#include "Report.h"

#include "Common.h"
#include "Inputs.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

#include <jpeglib.h>

// Turns its argument into text exactly as written, without expanding it, so used alone on
// LIBJPEG_TURBO_VERSION it would give that name and not the version.
#define DRAVIK_STRINGIFY(Value) #Value
// The extra step makes the preprocessor expand the argument first. With LIBJPEG_TURBO_VERSION
// defined as a.b.c the result is the literal "a.b.c", which MachineLine joins to the literals
// beside it at compile time.
#define DRAVIK_VERSION_TEXT(Value) DRAVIK_STRINGIFY(Value)

namespace {

// The job against cat reading the same file: 1 GB, 100 MB, 4 MB.
constexpr double ReadingJobTarget = 1.5;
constexpr double MiddleReadingJobTarget = 2.0;
constexpr double SmallReadingJobTarget = 2.0;
// The job against the read floor on every processor: 1 GB, 100 MB.
constexpr double ReadFloorTarget = 2.0;
// 4 MB has no limit against the read floor: PrintReadingTable shows a dash there, and PrintTargets
// judges that size against cat alone.
constexpr double MiddleReadFloorTarget = 2.5;
// The job against libjpeg alone on the finished picture, and the window's
// conversion alone against it.
constexpr double StreamingJobTarget = 0.7;
constexpr double ConversionTarget = 0.3;
// -j 1 on 1 GB against reading plus the coder's own time on one thread.
constexpr double OneThreadTarget = 1.1;
// The 1 GB job on two processors against cat on the same two.
constexpr int HeldProcessors = 2;
constexpr double HeldTarget = 1.5;
// The tiny files against the crash-safe writing floor: by default, -j 1.
constexpr double TinyTarget = 1.2;
constexpr double TinyOneTarget = 1.5;
// One process against the list split by hand, and beside a busy writer
// against its quiet time.
constexpr double TinySplitTarget = 1.0;
constexpr double TinyBusyTarget = 1.5;
// System calls and futex calls a tiny file.
constexpr double TinyCallsTarget = 15;
constexpr double TinyFutexTarget = 1;
// The batch of 64 files of 4 MB: -j N at least this share of N times as
// fast as -j 1, as it was before the tiny files' work.
constexpr double BatchShareTarget = 0.7;
// The sizes the targets are stated for.
constexpr int64_t SmallSize = 4 * Megabyte;
constexpr int64_t MiddleSize = 100 * Megabyte;
// Results are matched to these sizes by equality, so an input even one byte larger or smaller gets
// no limit in the reading table and no line among the targets.
constexpr int64_t LargeSize = 1000 * Megabyte;

// Takes seconds and keeps one decimal below 100 ms: 0.0123 gives "12.3 ms" and 0.25 gives "250
// ms". The format is chosen before rounding, so 99.96 ms comes out as "100.0 ms".
std::string Milliseconds(double Seconds)
{
    char Text[32];
    const double Value = Seconds * 1000;
    std::snprintf(Text, sizeof Text, Value < 100 ? "%.1f ms" : "%.0f ms", Value);
    return Text;
}

// Rounds for display only. Verdicts are taken on the unrounded value, so never compare the text
// this returns. A text longer than the buffer is cut by snprintf, not written past its end.
std::string Fixed(double Value, int Decimals)
{
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.*f", Decimals, Value);
    return Text;
}

std::string MiB(double Value) { return Fixed(Value, 1) + " MiB"; }

// The failing verdict is bold in Markdown so that it stands out in a long table. Callers pass the
// finished comparison, because some targets are upper limits and the batch's share is a lower one.
std::string Mark(bool Met) { return Met ? "met" : "**not met**"; }

// Reads the load at the moment of the call, which is why the start and the end of a run need
// separate calls. The array starts at zero, so averages that getloadavg does not fill in print as
// 0.0.
std::string LoadNow()
{
    double Load[3] = {};
    ::getloadavg(Load, 3);
    return Fixed(Load[0], 1) + " / " + Fixed(Load[1], 1) + " / " + Fixed(Load[2], 1);
}

// Returns the first entry whose size is exactly Wanted, or null when that size was not part of the
// run, so callers must test the result. The pointer leads into the caller's vector and holds only
// as long as that vector is left unchanged.
const TSizeFigures* Find(const std::vector<TSizeFigures>& Sizes, int64_t Wanted)
{
    for (const TSizeFigures& Size : Sizes)
        if (Size.Size == Wanted)
            return &Size;
    return nullptr;
}

// The prose describes the method in words, while sizes, counts and tones come from the constants
// the benchmark shares. A change in how something is measured has to be carried into these
// sentences by hand.
void PrintWhat(std::ostringstream& Out, const TRunFigures& Figures)
{
    Out << "## What was measured, and against what\n\n"
        << "- Each input (a smooth random field of tones, a knot every " << KnotSpacing << " pixels, tones "
        << KnotToneLow << " to " << KnotToneHigh << ", plus noise of +-" << ByteNoise
        << " on every byte, so the mosaic has black and white islands): the whole `dravik-convert` job, "
           "its `-j 1` and PNG forms, against libjpeg alone encoding the finished picture in memory (the "
           "coding floor), `cjpeg` on a PPM of it, `cat FILE > /dev/null`, and the read floor: this "
           "program reading the file with `pread` on "
        << ProcessorsAllowed() << " threads, each a contiguous share in pieces of 256 KiB. Whole processes, "
        << "timed from fork to exit, take turns in each round; ratios are taken per round. A peak is "
           "of anonymous memory (RssAnon, sampled every 200 us): a mapped input's pages are the page "
           "cache's.\n"
        << "- In this process, apart: reading through the engine's stream, the window's conversion and "
           "export, and the parallel coder alone on one thread.\n";
    // The test for null has to come first: the second Find is dereferenced, and it is reached only
    // when the first one found the size. An entry without scaling rows also drops this bullet,
    // just as PrintScalingTable then prints nothing.
    if (Find(Figures.Sizes, ScalingSize) && !Find(Figures.Sizes, ScalingSize)->Scaling.empty())
        Out << "- The 1 GB job, `cat` and the read floor held to 1, 2, 4, 8 and all processors, as "
               "`taskset -c 0-(N-1)` holds them.\n";
    if (Figures.Tiny)
        Out << "- " << TinyCount << " files of " << TinyMinSize << " to " << TinyMaxSize
            << " bytes from a list, by default and with `-j 1`, against the writing floor: one thread "
               "writing the same outputs (read whole from one file first) crash-safe, each to a temporary "
               "name renamed over its target, one `syncfs` at the end. The floor reads no input.\n";
    Out << "- Left out everywhere: a cold page cache (every input is read once before), the flush of "
           "outputs other programs left behind (done between runs).\n";
}

// Two tables over the same inputs, first times and then ratios to libjpeg alone. The ratios are
// divided here from the two stored times, whereas JobToCat and its like arrive as finished ratios.
void PrintStageTables(std::ostringstream& Out, const std::vector<TSizeFigures>& Sizes)
{
    Out << "\n| input | picture | read | conversion | of which quantize | export | floor | cjpeg process | "
           "dravik-convert |\n"
        << "|---|---|---|---|---|---|---|---|---|\n";
    for (const TSizeFigures& Size : Sizes)
        Out << "| " << SizeName(Size.Size) << " | " << Size.Picture.Width << " x " << Size.Picture.Height << " | "
            << Milliseconds(Size.Read) << " | " << Milliseconds(Size.Conversion) << " | " << Milliseconds(Size.Quantize)
            << " | " << Milliseconds(Size.Export) << " | " << Milliseconds(Size.Floor) << " | "
            << Milliseconds(Size.Cjpeg) << " | " << Milliseconds(Size.Job.Seconds) << " |\n";

    Out << "\n| input | conversion / floor | export / floor | cjpeg / floor | dravik-convert / floor | bitmap | "
           "dravik-convert peak | cjpeg peak | JPEG | same bytes |\n"
        << "|---|---|---|---|---|---|---|---|---|---|\n";
    for (const TSizeFigures& Size : Sizes) {
        // Three separate checks must hold: the export's bytes, cjpeg's bytes and no failed run of
        // the default job. Runs with -j 1 do not count here; the reading table has its own column
        // for them.
        const bool Same = Size.ExportMatchesFloor && Size.CjpegMatchesFloor && Size.Job.Failed == 0;
        Out << "| " << SizeName(Size.Size) << " | " << Fixed(Size.Conversion / Size.Floor, 2) << " | "
            << Fixed(Size.Export / Size.Floor, 2) << " | " << Fixed(Size.Cjpeg / Size.Floor, 2) << " | "
            << Fixed(Size.Job.Seconds / Size.Floor, 2) << " | " << MiB(Size.BitmapMiB) << " | " << MiB(Size.Job.PeakMiB)
            << " | " << MiB(Size.CjpegPeakMiB) << " | " << Fixed(Size.JpegBytes / Mebibyte, 2) << " MiB | "
            << (Same ? "yes" : "**no**") << " |\n";
    }
    Out << "\n\"same bytes\": the export, cjpeg and every dravik-convert run wrote exactly the floor's bytes.\n";
}

// File sizes are in kB of 1000 bytes here, but in MiB in the stage tables. A JPEG of 2097152 bytes
// is "2.00 MiB" there and "2097 kB" here. A failed PNG job keeps its row and is marked beside its
// time.
void PrintPngTable(std::ostringstream& Out, const std::vector<TSizeFigures>& Sizes)
{
    Out << "\n| input | JPEG job | PNG job | PNG / JPEG | PNG / floor | JPEG peak | PNG peak | JPEG | PNG | "
           "PNG, a pixel per cell |\n"
        << "|---|---|---|---|---|---|---|---|---|---|\n";
    for (const TSizeFigures& Size : Sizes)
        Out << "| " << SizeName(Size.Size) << " | " << Milliseconds(Size.Job.Seconds) << " | "
            << Milliseconds(Size.Png.Seconds) << (Size.Png.Failed ? " **failed**" : "") << " | "
            << Fixed(Size.Png.Seconds / Size.Job.Seconds, 2) << " | " << Fixed(Size.Png.Seconds / Size.Floor, 2)
            << " | " << MiB(Size.Job.PeakMiB) << " | " << MiB(Size.Png.PeakMiB) << " | "
            << Fixed(static_cast<double>(Size.JpegBytes) / 1000, 0) << " kB | "
            << Fixed(static_cast<double>(Size.PngBytes) / 1000, 0) << " kB | "
            << Fixed(static_cast<double>(Size.CellsBytes) / 1000, 1) << " kB |\n";
}

// A limit of 0 means that none is stated for this input, and the cell is a dash. Otherwise the
// limit and the verdict share the cell: a value of 1.62 with a limit of 1.5 gives "<= 1.50: **not
// met**".
std::string Judged(double Value, double Limit)
{
    return Limit > 0 ? "<= " + Fixed(Limit, 2) + ": " + Mark(Value <= Limit) : std::string("-");
}

// The job as a user meets it, next to reading the file.
void PrintReadingTable(std::ostringstream& Out, const std::vector<TSizeFigures>& Sizes)
{
    Out << "\n| input | cat > /dev/null | read floor | dravik-convert | job / cat | limit | job / read floor | "
           "limit | -j 1 | coder alone, 1 thread | -j 1 / (cat + coder) | limit | peak, default / -j 1 | same "
           "bytes |\n"
        << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const TSizeFigures& Size : Sizes) {
        // Each limit is chosen by the exact size, and 0 tells Judged that there is none. All three
        // stated sizes have a limit against cat.
        const double CatLimit = Size.Size == LargeSize ? ReadingJobTarget
            : Size.Size == MiddleSize                  ? MiddleReadingJobTarget
            : Size.Size == SmallSize                   ? SmallReadingJobTarget
                                                       : 0;
        // Only the two larger sizes are judged against the read floor, so a 4 MB row gets 0 here
        // and shows its ratio without a verdict.
        const double FloorLimit = Size.Size == LargeSize ? ReadFloorTarget
            : Size.Size == MiddleSize                    ? MiddleReadFloorTarget
                                                         : 0;
        // The single-thread limit is stated for 1 GB alone; other sizes still show their ratio.
        const double OneLimit = Size.Size == LargeSize ? OneThreadTarget : 0;
        // One verdict covers both peaks in the cell, since the larger of the two must fit. The
        // warning below spells out 64 MiB as text, so it has to be changed together with
        // StreamingMemoryTarget.
        const bool Peaks = std::max(Size.Job.PeakMiB, Size.JobOne.PeakMiB) <= StreamingMemoryTarget;
        Out << "| " << SizeName(Size.Size) << " | " << Milliseconds(Size.Cat) << " | " << Milliseconds(Size.ReadFloor)
            << " | " << Milliseconds(Size.Job.Seconds) << " | " << Fixed(Size.JobToCat, 2) << " | "
            << Judged(Size.JobToCat, CatLimit) << " | " << Fixed(Size.JobToReadFloor, 2) << " | "
            << Judged(Size.JobToReadFloor, FloorLimit) << " | " << Milliseconds(Size.JobOne.Seconds) << " | "
            << Milliseconds(Size.CoderOne) << " | " << Fixed(Size.OneToReadAndCoder, 2) << " | "
            << Judged(Size.OneToReadAndCoder, OneLimit) << " | " << MiB(Size.Job.PeakMiB) << " / "
            << MiB(Size.JobOne.PeakMiB) << (Peaks ? "" : " **over 64 MiB**") << " | "
            << (Size.Job.Failed + Size.JobOne.Failed == 0 ? "yes" : "**no**") << " |\n";
    }
    // The thread count is taken from the first input and stands for the whole table. The test for
    // an empty list is needed because front() on an empty vector is undefined.
    Out << "\nThe read floor: " << (Sizes.empty() ? 0 : Sizes.front().ReadThreads)
        << " threads reading contiguous shares with pread, a whole process. The coder alone: the parallel "
           "coder on one thread coding the finished mosaic's rows in memory, one luma row per band of cells, "
           "as the streaming export hands them over. \"same bytes\": every run, by default and with -j 1, "
           "wrote the floor's bytes.\n";
}

// This table is turned on its side: each processor count is a column and each figure a row.
// Without rows nothing is printed, not even the sentence that introduces the table.
void PrintScalingTable(std::ostringstream& Out, const std::vector<TScalingRow>& Rows)
{
    if (Rows.empty())
        return;
    // Writes one table row by asking Cell for the text of each processor count in turn. As all
    // rows walk the same vector in the same order, the columns line up.
    auto Line = [&](const char* What, const std::function<std::string(const TScalingRow&)>& Cell) {
        Out << "| " << What << " |";
        for (const TScalingRow& Row : Rows)
            Out << " " << Cell(Row) << " |";
        Out << "\n";
    };
    Out << "\nThe 1 GB job held to the first N processors, beside cat and the read floor (N threads) held the same "
           "way:\n\n";
    Line("processors", [](const TScalingRow& Row) { return std::to_string(Row.Processors); });
    // Markdown needs one separator per column, and the label column adds one to those of the
    // counts: five counts give "|---|" followed by five times "---|".
    Out << "|---|";
    for (size_t Column = 0; Column < Rows.size(); ++Column)
        Out << "---|";
    Out << "\n";
    Line("`cat > /dev/null`", [](const TScalingRow& Row) { return Milliseconds(Row.Cat); });
    Line("read floor", [](const TScalingRow& Row) { return Milliseconds(Row.ReadFloor); });
    Line("`dravik-convert`", [](const TScalingRow& Row) { return Milliseconds(Row.Job.Seconds); });
    Line("job / cat", [](const TScalingRow& Row) { return Fixed(Row.JobToCat, 2); });
    Line("job / read floor", [](const TScalingRow& Row) { return Fixed(Row.JobToReadFloor, 2); });
    Line("job's peak", [](const TScalingRow& Row) { return MiB(Row.Job.PeakMiB); });
}

// The time per file is the whole job's time shared out evenly: 2 s for 100000 files is 20.0 us
// each. The limit column asks for two things at once, a peak within the streaming target and no
// failed run.
void PrintListTable(std::ostringstream& Out, const std::vector<TListFigures>& Lists)
{
    Out << "\n| listed inputs (" << ListedFileSize
        << " bytes each, -0 --files-from, --out-dir, into a tmpfs) | runs | time | "
           "per file | peak memory | limit |\n|---|---|---|---|---|---|\n";
    for (const TListFigures& List : Lists)
        Out << "| " << List.Count << " | " << List.Runs << " | " << Milliseconds(List.Job.Seconds) << " | "
            << Fixed(List.Job.Seconds / List.Count * 1e6, 1) << " us | " << MiB(List.Job.PeakMiB) << " | "
            << Mark(List.Job.PeakMiB <= StreamingMemoryTarget && List.Job.Failed == 0) << " |\n";
}

void PrintTinyTable(std::ostringstream& Out, const TTinyFigures& Tiny)
{
    // Ratio arrives as text, so a row can have a number, a remark or an empty cell. The time per
    // file divides by TinyCount, so this fits only jobs that went through the whole list.
    auto Row = [&](const char* What, const TJobFigures& Job, const std::string& Ratio) {
        Out << "| " << What << " | " << Milliseconds(Job.Seconds) << " | " << Fixed(Job.Seconds / TinyCount * 1e6, 1)
            << " us | " << Ratio << " | " << MiB(Job.PeakMiB) << " | "
            << (Job.Failed ? "**" + std::to_string(Job.Failed) + " failed**" : "all") << " |\n";
    };
    Out << "\n| " << TinyCount << " files of " << TinyMinSize << " to " << TinyMaxSize << " bytes from a list, into "
        << Tiny.Place << " (medians of " << Tiny.Runs
        << ") | time | per file | / writing floor | peak memory | runs that wrote every file |\n"
        << "|---|---|---|---|---|---|\n";
    // The floor is the unit of its column, hence the plain 1. The replacing rows further down are
    // measured against their own floor, which also replaces its outputs, and not against this one.
    Row("writing floor, one thread", Tiny.Floor, "1");
    Row("`dravik-convert` (all processors)", Tiny.Job, Fixed(Tiny.JobToFloor, 2));
    Row("`dravik-convert -j 1`", Tiny.JobOne, Fixed(Tiny.OneToFloor, 2));
    Row("the list split by hand: `xargs -0 -n 5000 -P 4 dravik-convert -j 4`", Tiny.Split, "");
    Row("`dravik-convert` beside a program writing 2 GB to the same file system", Tiny.Busy, "");
    Row("writing floor replacing every output", Tiny.FloorReplacing, "1 (replacing)");
    Row("`dravik-convert` replacing every output", Tiny.JobReplacing, Fixed(Tiny.ReplacingToFloor, 2));
    Row("`dravik-convert -j 1` replacing every output", Tiny.JobOneReplacing, Fixed(Tiny.OneReplacingToFloor, 2));
    Out << "\nMedians of the rounds' ratios: the default against the split list " << Fixed(Tiny.JobToSplit, 2)
        << ", against `-j 1` " << Fixed(Tiny.JobToOne, 2) << ", beside the writer against its quiet time "
        << Fixed(Tiny.BusyToQuiet, 2) << ". ";
    // A negative count marks that strace was not there to count. PrintTargets uses the same sign
    // to leave out its two lines on calls.
    if (Tiny.CallsPerFile < 0)
        Out << "System calls not counted: no strace.\n";
    else
        Out << "System calls a file (`strace -c -f` of the default into new names): " << Fixed(Tiny.CallsPerFile, 1)
            << ", of them futex " << Fixed(Tiny.FutexPerFile, 2) << ".\n";
}

// One line of the targets' table.
void Target(std::ostringstream& Out, const std::string& What, double Value, const std::string& Against, double Limit)
{
    // The verdict uses the full value while the cell shows two decimals: 1.504 against 1.5 reads
    // "1.50 x" and "<= 1.50 x" and is still not met. Equality counts as met.
    Out << "| " << What << " | " << Fixed(Value, 2) << " x | " << Against << " | <= " << Fixed(Limit, 2) << " x | "
        << Mark(Value <= Limit) << " |\n";
}

// The largest peak of every streamed job of the run.
double LargestPeak(const TRunFigures& Figures)
{
    // Starting from 0 lets parts that were not measured drop out of the maximum. With no figures
    // at all the result is 0, which PrintTargets reports as within the limit.
    double Peak = 0;
    for (const TSizeFigures& Size : Figures.Sizes) {
        Peak = std::max({ Peak, Size.Job.PeakMiB, Size.JobOne.PeakMiB, Size.Png.PeakMiB });
        for (const TScalingRow& Row : Size.Scaling)
            Peak = std::max(Peak, Row.Job.PeakMiB);
    }
    // A sparse run that ended with another status is left out, as its peak is that of a job that
    // did not finish.
    if (Figures.Sparse && Figures.Sparse->Job.Status == 0)
        Peak = std::max(Peak, Figures.Sparse->Job.PeakMiB);
    if (Figures.Batch)
        for (const TBatchPlace& Place : Figures.Batch->Places)
            Peak = std::max({ Peak, Place.One.PeakMiB, Place.Many.PeakMiB });
    for (const TListFigures& List : Figures.Lists)
        Peak = std::max(Peak, List.Job.PeakMiB);
    if (Figures.Tiny)
        Peak = std::max({ Peak, Figures.Tiny->Job.PeakMiB, Figures.Tiny->JobOne.PeakMiB });
    return Peak;
}

// A line appears only for what was measured, so a run over fewer inputs gives a shorter table and
// not failed targets. Readers must not take a missing line for a target that was met.
void PrintTargets(std::ostringstream& Out, const TRunFigures& Figures)
{
    Out << "\n| target | measured | against | limit | |\n|---|---|---|---|---|\n";
    const std::string ReadFloor = "read floor, " + std::to_string(ProcessorsAllowed()) + " threads";
    if (const TSizeFigures* Size = Find(Figures.Sizes, SmallSize))
        Target(Out, "4 MB: dravik-convert job", Size->JobToCat, "`cat`", SmallReadingJobTarget);
    if (const TSizeFigures* Size = Find(Figures.Sizes, MiddleSize)) {
        Target(Out, "100 MB: dravik-convert job", Size->JobToReadFloor, ReadFloor, MiddleReadFloorTarget);
        Target(Out, "100 MB: dravik-convert job", Size->Job.Seconds / Size->Floor, "libjpeg alone", StreamingJobTarget);
        Target(
            Out, "100 MB: the window's conversion", Size->Conversion / Size->Floor, "libjpeg alone", ConversionTarget);
    }
    if (const TSizeFigures* Size = Find(Figures.Sizes, LargeSize)) {
        Target(Out, "1 GB: dravik-convert job", Size->JobToReadFloor, ReadFloor, ReadFloorTarget);
        Target(Out, "1 GB: dravik-convert job", Size->Job.Seconds / Size->Floor, "libjpeg alone", StreamingJobTarget);
        // The held run is one of the scaling rows. If the run had no row for exactly two
        // processors, the loop finds nothing and the line is left out.
        for (const TScalingRow& Row : Size->Scaling)
            if (Row.Processors == HeldProcessors)
                Target(
                    Out, "1 GB on 2 processors: dravik-convert job", Row.JobToCat, "`cat` on the same two", HeldTarget);
    }
    if (Figures.Tiny) {
        Target(Out, std::to_string(TinyCount) + " tiny files: dravik-convert", Figures.Tiny->JobToFloor,
            "writing floor", TinyTarget);
        const TTinyFigures& Tiny = *Figures.Tiny;
        const std::string Files = std::to_string(TinyCount) + " tiny files";
        Target(Out, Files + ": dravik-convert -j 1", Tiny.OneToFloor, "writing floor", TinyOneTarget);
        Target(Out, Files + " replacing: dravik-convert", Tiny.ReplacingToFloor, "floor that replaces", TinyTarget);
        Target(Out, Files + " replacing: dravik-convert -j 1", Tiny.OneReplacingToFloor, "floor that replaces",
            TinyOneTarget);
        Target(Out, Files + ": dravik-convert", Tiny.JobToSplit, "the list split by hand", TinySplitTarget);
        Target(Out, Files + ": dravik-convert", Tiny.JobToOne, "`-j 1`", 1.0);
        Target(Out, Files + " beside a 2 GB writer", Tiny.BusyToQuiet, "its quiet time", TinyBusyTarget);
        // Target judges ratios, so the counts are divided by their limits first and compared with
        // 1.0: 12 calls a file become 0.80 x of 15. The texts "15" and "1" repeat the constants
        // and have to follow them.
        if (Tiny.CallsPerFile >= 0) {
            Target(Out, Files + ": system calls a file", Tiny.CallsPerFile / TinyCallsTarget, "15", 1.0);
            Target(Out, Files + ": futex calls a file", Tiny.FutexPerFile / TinyFutexTarget, "1", 1.0);
        }
    }
    if (Figures.Batch)
        for (const TBatchPlace& Place : Figures.Batch->Places)
            if (Place.Many.Seconds > 0 && Figures.Batch->Jobs > 0) {
                // The share of a perfect speedup: 40 s with -j 1 and 8 s with -j 8 is 5 times as
                // fast, and 5 / 8 gives 0.63, short of 0.7. The tests above keep both divisors
                // from being zero.
                const double Share = Place.One.Seconds / Place.Many.Seconds / Figures.Batch->Jobs;
                const std::string Runs = std::to_string(Figures.Batch->Jobs) + " one-processor runs";
                // Written out here instead of through Target, because more is better for this
                // figure and Target only knows upper limits.
                Out << "| " << BatchFiles << " x 4 MB into " << Place.Name << ": -j " << Figures.Batch->Jobs
                    << " against -j 1 | " << Fixed(Share, 2) << " x | " << Runs
                    << " | >= " << Fixed(BatchShareTarget, 2) << " x | " << Mark(Share >= BatchShareTarget) << " |\n";
            }
    const double Peak = LargestPeak(Figures);
    Out << "| peak memory of every job above | " << MiB(Peak) << " | | <= " << MiB(StreamingMemoryTarget) << " | "
        << Mark(Peak <= StreamingMemoryTarget) << " |\n";
}

void PrintBatchAndSparse(std::ostringstream& Out, const TRunFigures& Figures)
{
    // An unsupported batch and its measured places are handled separately: the first gives the
    // sentence on skipping, and each place that is present gives a sentence of its own.
    if (const auto& Batch = Figures.Batch) {
        Out << "\n";
        if (!Batch->Supported)
            Out << "Batch of " << BatchFiles << " x 4 MB: skipped, this dravik-convert does not know -j yet.\n";
        for (const TBatchPlace& Place : Batch->Places)
            Out << "Batch of " << BatchFiles << " x 4 MB with --out-dir into " << Place.Name << ": -j 1 "
                << Milliseconds(Place.One.Seconds) << ", peak " << MiB(Place.One.PeakMiB) << "; -j " << Batch->Jobs
                << " " << Milliseconds(Place.Many.Seconds) << ", peak " << MiB(Place.Many.PeakMiB) << " ("
                << Fixed(Place.One.Seconds / Place.Many.Seconds, 2) << " x faster)"
                << (Place.One.Failed + Place.Many.Failed ? "; **some runs failed**" : "") << ".\n";
    }
    if (const auto& Sparse = Figures.Sparse) {
        Out << "\nSparse " << SizeName(SparseSize) << " input (" << Sparse->Picture.Width << " x "
            << Sparse->Picture.Height << ", one run): ";
        // A time and a peak are given only for a job that ended with status 0. After a failure the
        // cap on the address space is named if one was set, since it may be what stopped the job.
        if (Sparse->Job.Status == 0)
            Out << Milliseconds(Sparse->Job.Seconds) << ", peak " << MiB(Sparse->Job.PeakMiB);
        else
            Out << "**failed** with status " << Sparse->Job.Status << " after " << Milliseconds(Sparse->Job.Seconds)
                << (Sparse->AddressLimit ? " (address space capped at " + MiB(*Sparse->AddressLimit / Mebibyte) + ")"
                                         : "");
        // Only exit status 1 counts as a refusal. Other endings, such as 127 for a program that
        // could not be started or 128 plus a signal number, are shown in bold with their status.
        Out << ". A sparse file one byte past the limit: "
            << (Sparse->Refusal.Status == 1 ? "refused in " + Milliseconds(Sparse->Refusal.Seconds)
                                            : "**status " + std::to_string(Sparse->Refusal.Status) + "**")
            << ".\n";
    }
}

} // namespace

// Call this before the measuring: the text says "at the start", but the load is simply read now.
// Runs is only quoted in the sentence.
std::string MachineLine(int Runs)
{
    std::ifstream CpuInfo("/proc/cpuinfo");
    std::string Line, Model = "unknown processor";
    while (std::getline(CpuInfo, Line))
        if (Line.rfind("model name", 0) == 0) {
            // Linux lists the model once per processor, and the first one speaks for the machine.
            // Adding 2 steps over the colon and the space after it. Where no such line exists,
            // "unknown processor" stays.
            Model = Line.substr(Line.find(':') + 2);
            break;
        }
    utsname System {};
    ::uname(&System);
    const long Pages = ::sysconf(_SC_PHYS_PAGES);
    // Pages times page size, worked out in floating point, then divided down to GiB: 4194304 pages
    // of 4096 bytes give 16.
    const double MemoryGiB = static_cast<double>(Pages) * ::sysconf(_SC_PAGESIZE) / (Mebibyte * 1024);
    return Model + ", " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " cores ("
        + std::to_string(ProcessorsAllowed()) + " allowed), " + Fixed(MemoryGiB, 0) + " GiB, Linux " + System.release
        + ", libjpeg-turbo " DRAVIK_VERSION_TEXT(LIBJPEG_TURBO_VERSION) + "; load average (1, 5, 15 minutes) "
        + LoadNow() + " at the start; median of " + std::to_string(Runs)
        + " runs after one warm-up run, page cache warm.";
}

void PrintReport(const TRunFigures& Figures)
{
    // The page is gathered in memory and written in one go at the end, so an exception thrown on
    // the way leaves no half report on standard output.
    std::ostringstream Out;
    Out << "# Benchmark results\n\n" << Figures.Machine << " Load average at the end: " << LoadNow() << ".\n\n";
    PrintWhat(Out, Figures);
    Out << "\n## Targets\n";
    PrintTargets(Out, Figures);
    Out << "\n## Figures\n";
    PrintReadingTable(Out, Figures.Sizes);
    if (const TSizeFigures* Size = Find(Figures.Sizes, ScalingSize))
        PrintScalingTable(Out, Size->Scaling);
    if (Figures.Tiny)
        PrintTinyTable(Out, *Figures.Tiny);
    PrintStageTables(Out, Figures.Sizes);
    PrintPngTable(Out, Figures.Sizes);
    if (!Figures.Lists.empty())
        PrintListTable(Out, Figures.Lists);
    PrintBatchAndSparse(Out, Figures);
    std::fputs(Out.str().c_str(), stdout);
}
