// The measurements of many files at once, and of the sparse input.

#include "Common.h"
#include "Floors.h"
#include "Inputs.h"
#include "Measuring.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Where the batch is measured again, in memory, when it is a tmpfs.
constexpr const char* MemoryFileSystem = "/dev/shm";
// Runs of the longest list: each takes some minutes.
constexpr int LongListRuns = 1;
// Left free for everything else when the sparse job's address space is capped.
constexpr int64_t MemoryReserve = int64_t { 512 } << 20;

// The batch with -j 1 and -j Jobs into OutputFolder, the two taking turns.
TBatchPlace MeasureBatchInto(const std::string& OutputFolder, const std::string& Place, const std::string& Converter,
    const std::vector<std::string>& Inputs, int Jobs, int Runs)
{
    // By convention "--" ends the options, so what follows is read as input names even if one
    // begins with a dash.
    auto Command = [&](int Count) {
        std::vector<std::string> Arguments
            = { Converter, "--out-dir", OutputFolder, "-j", std::to_string(Count), "--" };
        Arguments.insert(Arguments.end(), Inputs.begin(), Inputs.end());
        return Arguments;
    };
    Progress("measuring the batch with -j 1 and -j " + std::to_string(Jobs) + " into " + Place);
    TBatchPlace Figures { Place, {}, {} };
    std::vector<double> One, Many;
    // Counting from WarmUpRun (-1) adds one round in front: with Runs at 3, four rounds run and
    // three are counted. The folder is not emptied between runs, so the counted ones find the
    // warm-up's outputs already there.
    for (int Run = WarmUpRun; Run < Runs; ++Run)
        for (TJobFigures* Job : { &Figures.One, &Figures.Many }) {
            // Both jobs run within each round, so a slow drift of the machine falls on both alike
            // instead of on whichever came last.
            const TChildResult Result = RunChild(Command(Job == &Figures.One ? 1 : Jobs));
            if (Run < 0)
                continue;
            (Job == &Figures.One ? One : Many).push_back(Result.Seconds);
            // Time is summed up by its median, memory by its worst run: peaks of 40, 52 and 41 MiB
            // report 52.
            Job->PeakMiB = std::max(Job->PeakMiB, Result.PeakMiB);
            Job->Failed += Result.Status != 0;
        }
    Figures.One.Seconds = Median(One);
    Figures.Many.Seconds = Median(Many);
    return Figures;
}

// The kernel's estimate of the memory new work can take without swapping, in bytes. Nothing is
// returned when the file cannot be read or lacks the entry.
std::optional<int64_t> AvailableMemory()
{
    std::ifstream Info("/proc/meminfo");
    std::string Name;
    int64_t KiB = 0;
    std::string Unit;
    // Each turn reads a name, a number and a unit: "MemAvailable: 2048 kB" gives 2048 * 1024 =
    // 2097152.
    while (Info >> Name >> KiB >> Unit)
        if (Name == "MemAvailable:")
            return KiB * 1024;
    return std::nullopt;
}

} // namespace

// The batch's outputs go to the folder of the other inputs, and also to a
// memory file system when there is one, which shows the converter's own
// scaling apart from the disk's flushes.
TBatchFigures MeasureBatch(const std::string& Folder, const std::string& Converter, int Jobs, int Runs)
{
    TBatchFigures Figures;
    Figures.Jobs = Jobs;
    // A converter that does not accept -j exits with a failure here; the figures then go back with
    // no places, before any input is made.
    Figures.Supported = RunChild({ Converter, "-j", "1", "--version" }, { TChildOutput::Discarded }).Status == 0;
    if (!Figures.Supported)
        return Figures;

    const std::string InputFolder = Folder + "/batch";
    const std::vector<std::string> Inputs = MakeInputFiles(InputFolder, BatchFiles, BatchFileSize);
    const std::string OutputFolder = Folder + "/batch-out";
    std::filesystem::create_directory(OutputFolder);
    // The folder's own file system comes first in Places; the tmpfs entry, if there is one, is
    // second.
    Figures.Places.push_back(
        MeasureBatchInto(OutputFolder, FileSystemName(OutputFolder), Converter, Inputs, Jobs, Runs));
    std::filesystem::remove_all(OutputFolder);

    // mkdtemp replaces the six X in place, so the string holds the real folder name afterwards.
    std::string MemoryFolder = std::string(MemoryFileSystem) + "/dravik-bench.XXXXXX";
    // The order matters: mkdtemp comes last, so a folder is made only when it will be used. If
    // Folder is on a tmpfs itself, a second measurement would repeat the first.
    if (FileSystemName(MemoryFileSystem) == "tmpfs" && FileSystemName(Folder) != "tmpfs"
        && ::mkdtemp(MemoryFolder.data())) {
        Figures.Places.push_back(MeasureBatchInto(MemoryFolder, "tmpfs", Converter, Inputs, Jobs, Runs));
        std::filesystem::remove_all(MemoryFolder);
    }
    // Both places read the same inputs, so these go only after the second measurement.
    std::filesystem::remove_all(InputFolder);
    return Figures;
}

// Each list through "-0 --files-from LIST --out-dir", all processors, into a
// fresh output folder every run.
std::vector<TListFigures> MeasureLists(const std::string& Folder, const std::string& Converter, int Runs)
{
    // The lists, their inputs and outputs all live in this one folder: in memory when a tmpfs is
    // there and lets a folder be made, otherwise beside the other inputs.
    std::string Place = std::string(MemoryFileSystem) + "/dravik-bench.XXXXXX";
    if (FileSystemName(MemoryFileSystem) != "tmpfs" || !::mkdtemp(Place.data()))
        Place = Folder + "/lists";
    std::vector<TListFigures> Figures;
    for (const int Count : ListedCounts) {
        const std::string List = MakeListedInputs(Place, Count, ListedFileSize, ListedFileSize);
        const std::string Output = Place + "/out";
        // The first count is the yardstick: with counts of 1000 and 5000, the 1000 would get Runs
        // runs and the 5000 LongListRuns. The smallest count therefore has to stand first in
        // ListedCounts.
        TListFigures Measured { Count, Count > ListedCounts[0] ? LongListRuns : Runs, {} };
        Progress("measuring " + std::to_string(Count) + " listed inputs");
        std::vector<double> Seconds;
        // This loop starts at 0, not at WarmUpRun, so the first run is counted as well.
        for (int Run = 0; Run < Measured.Runs; ++Run) {
            MakeEmptyFolder(Output);
            const TChildResult Result
                = RunChild({ Converter, "-0", "--files-from", List, "--out-dir", Output }, { TChildOutput::Discarded });
            Seconds.push_back(Result.Seconds);
            Measured.Job.PeakMiB = std::max(Measured.Job.PeakMiB, Result.PeakMiB);
            Measured.Job.Failed += Result.Status != 0;
        }
        Measured.Job.Seconds = Median(Seconds);
        Figures.push_back(Measured);
        // Everything of this count goes before the next is made, so two lists never take up space
        // together. The folder itself is made again because the next list is written into it.
        std::filesystem::remove_all(Place);
        std::filesystem::create_directories(Place);
    }
    std::filesystem::remove_all(Place);
    return Figures;
}

// Runs two jobs, each once: one converts a huge file that takes almost no disk space, the other
// gets a file one byte over the limit, its result kept in Refusal.
TSparseFigures MeasureSparse(const std::string& Folder, const std::string& Converter)
{
    TSparseFigures Figures;
    Figures.Picture = PictureSizeFor(SparseSize);
    const std::string Input = Folder + "/sparse-6g.bin";
    const std::string Output = Folder + "/sparse-6g.jpg";
    MakeSparseFile(Input, SparseSize);
    // With 8 GiB available the limit is 7.5 GiB. If the amount is unknown, AddressLimit stays
    // empty and 0 is passed on.
    if (const std::optional<int64_t> Available = AvailableMemory())
        Figures.AddressLimit = *Available - MemoryReserve;
    Progress("measuring the sparse " + SizeName(SparseSize) + " input (one run)");
    Figures.Job = RunChild({ Converter, Input, Output }, { TChildOutput::Shown, Figures.AddressLimit.value_or(0), 0 });
    std::filesystem::remove(Input);
    std::filesystem::remove(Output);

    const std::string TooLarge = Folder + "/sparse-too-large.bin";
    MakeSparseFile(TooLarge, MaxInputSize + 1);
    Figures.Refusal = RunChild({ Converter, TooLarge, Output }, { TChildOutput::Discarded });
    std::filesystem::remove(TooLarge);
    // Removing a file that is not there is no error, so this holds whether or not the job left an
    // output.
    std::filesystem::remove(Output);
    return Figures;
}
