// 20,000 tiny files from a list against the floors of writing them: into new
// names and over old ones, split by hand, beside a busy writer, and the
// system calls a file.

#include "Common.h"
#include "Floors.h"
#include "Inputs.h"
#include "Measuring.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs of the tiny files at the most: each round takes some seconds.
constexpr int MaxTinyRuns = 7;
// The neighbour writes this much into the same file system, a MiB a write,
// and the job starts once it has written the first part of it.
constexpr int64_t NeighbourBytes = int64_t { 2048 } << 20;
constexpr int64_t NeighbourHeadStart = int64_t { 256 } << 20;
// How the list is split by hand.
constexpr const char* SplitCommand = "xargs -0 -n 5000 -P 4 \"$0\" -j 4 -o \"$1\" -- < \"$2\"";

// Another program writing to the same file system: a thread that writes
// NeighbourBytes to a file of its own while the job runs.
class TNeighbour {
public:
    explicit TNeighbour(const std::string& File)
        : Name(File)
        , Writer([this] { Write(); })
    {
        while (Written.load() < NeighbourHeadStart && !Done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~TNeighbour()
    {
        Stop = true;
        Writer.join();
        std::filesystem::remove(Name);
    }
    TNeighbour(const TNeighbour&) = delete;
    TNeighbour& operator=(const TNeighbour&) = delete;

private:
    void Write()
    {
        const std::vector<char> Piece(size_t { 1 } << 20, 'w');
        const int Handle = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        while (Handle >= 0 && !Stop.load() && Written.load() < NeighbourBytes) {
            const ssize_t Wrote = ::write(Handle, Piece.data(), Piece.size());
            if (Wrote <= 0)
                break;
            Written += Wrote;
        }
        if (Handle >= 0)
            ::close(Handle);
        Done = true;
    }

    const std::string Name;
    std::atomic<int64_t> Written = 0;
    std::atomic<bool> Stop = false;
    std::atomic<bool> Done = false;
    std::thread Writer;
};

// Where Program lies on PATH, as the children are started without a search;
// empty when nowhere.
std::string InPath(const std::string& Program)
{
    const char* Path = std::getenv("PATH");
    std::istringstream Folders(Path ? Path : "/usr/bin:/bin");
    for (std::string Folder; std::getline(Folders, Folder, ':');)
        if (!Folder.empty() && ::access((Folder + "/" + Program).c_str(), X_OK) == 0)
            return Folder + "/" + Program;
    return {};
}

// The calls strace -c counted in all (its "total" line) and of futex.
void ReadCounts(const std::string& Report, double& Calls, double& Futex)
{
    std::ifstream In(Report);
    std::string Line;
    while (std::getline(In, Line)) {
        std::istringstream Fields(Line);
        std::vector<std::string> Words;
        for (std::string Word; Fields >> Word;)
            Words.push_back(Word);
        if (Words.size() < 5)
            continue;
        if (Words.back() == "total")
            Calls = std::stod(Words[3]);
        if (Words.back() == "futex")
            Futex = std::stod(Words[3]);
    }
}

void Count(TJobFigures& Job, const TChildResult& Result, bool AllWritten)
{
    Job.PeakMiB = std::max(Job.PeakMiB, Result.PeakMiB);
    Job.Failed += Result.Status != 0 || !AllWritten;
}

// The commands of one measurement and where they write.
struct TTinyRun {
    std::string Converter;
    std::string List;
    std::string Output;
    std::string Pack;
    std::string Place;

    std::vector<std::string> Job(const std::string& Jobs) const
    {
        return { Converter, "-j", Jobs, "-0", "--files-from", List, "--out-dir", Output };
    }
    std::string AllJobs() const { return std::to_string(ProcessorsAllowed()); }

    // Runs Command into Output, emptied first unless Replacing; its time,
    // its failures and memory counted in Figure.
    double Timed(TJobFigures& Figure, const std::vector<std::string>& Command, bool Replacing) const
    {
        if (!Replacing)
            MakeEmptyFolder(Output);
        const TChildResult Result = RunChild(Command, { TChildOutput::Discarded });
        Count(Figure, Result, FilesIn(Output) == TinyCount);
        return Result.Seconds;
    }

    // One round: every command once, each pair taking turns.
    std::vector<double> Round(TTinyFigures& Figures) const
    {
        const std::vector<std::string> Default = Job(AllJobs());
        std::vector<double> Seconds;
        Seconds.push_back(Timed(Figures.Floor, WriteFloorCommand(Pack, Output), false));
        Seconds.push_back(Timed(Figures.Job, Default, false));
        Seconds.push_back(Timed(Figures.JobOne, Job("1"), false));
        Seconds.push_back(Timed(Figures.FloorReplacing, WriteFloorCommand(Pack, Output), true));
        Seconds.push_back(Timed(Figures.JobReplacing, Default, true));
        Seconds.push_back(Timed(Figures.JobOneReplacing, Job("1"), true));
        Seconds.push_back(Timed(Figures.Split, { InPath("sh"), "-c", SplitCommand, Converter, Output, List }, false));
        MakeEmptyFolder(Output);
        const TNeighbour Neighbour(Place + "/neighbour.bin");
        Seconds.push_back(Timed(Figures.Busy, Default, true));
        return Seconds;
    }

    // The system calls of the default, counted by strace when there is one.
    void CountCalls(TTinyFigures& Figures) const
    {
        const std::string Report = Place + "/strace.txt";
        const std::string Strace = InPath("strace");
        if (Strace.empty())
            return;
        MakeEmptyFolder(Output);
        std::vector<std::string> Command = { Strace, "-c", "-f", "-o", Report };
        const std::vector<std::string> Default = Job(AllJobs());
        Command.insert(Command.end(), Default.begin(), Default.end());
        if (RunChild(Command, { TChildOutput::Discarded }).Status != 0)
            return;
        double Calls = 0;
        double Futex = 0;
        ReadCounts(Report, Calls, Futex);
        Figures.CallsPerFile = Calls / TinyCount;
        Figures.FutexPerFile = Futex / TinyCount;
    }
};

} // namespace

// The floor writes the very outputs of the warm-up run, packed into one file
// it reads whole at its start; it reads no input. The ratios are taken
// within each round.
TTinyFigures MeasureTiny(const std::string& Folder, const std::string& Converter, int Runs)
{
    TTinyFigures Figures;
    const std::string Place = Folder + "/tiny";
    Figures.Place = FileSystemName(Folder);
    Figures.Runs = std::min(Runs, MaxTinyRuns);
    const TTinyRun Tiny { Converter, MakeListedInputs(Place, TinyCount, TinyMinSize, TinyMaxSize), Place + "/out",
        Place + "/outputs.pack", Place };
    Progress("measuring " + std::to_string(TinyCount) + " tiny listed inputs against the writing floors");
    MakeEmptyFolder(Tiny.Output);
    RunChild(Tiny.Job(Tiny.AllJobs()), { TChildOutput::Discarded });
    MakePack(Tiny.Output, Tiny.Pack);
    std::vector<std::vector<double>> Seconds(8);
    std::vector<std::vector<double>> Ratios(7);
    for (int Round = 0; Round < Figures.Runs; ++Round) {
        const std::vector<double> Row = Tiny.Round(Figures);
        for (size_t Index = 0; Index < Seconds.size(); ++Index)
            Seconds[Index].push_back(Row[Index]);
        const double RoundRatios[] = { Row[1] / Row[0], Row[2] / Row[0], Row[4] / Row[3], Row[5] / Row[3],
            Row[1] / Row[6], Row[1] / Row[2], Row[7] / Row[1] };
        for (size_t Index = 0; Index < Ratios.size(); ++Index)
            Ratios[Index].push_back(RoundRatios[Index]);
    }
    TJobFigures* const Jobs[] = { &Figures.Floor, &Figures.Job, &Figures.JobOne, &Figures.FloorReplacing,
        &Figures.JobReplacing, &Figures.JobOneReplacing, &Figures.Split, &Figures.Busy };
    for (size_t Index = 0; Index < Seconds.size(); ++Index)
        Jobs[Index]->Seconds = Median(Seconds[Index]);
    double* const Medians[] = { &Figures.JobToFloor, &Figures.OneToFloor, &Figures.ReplacingToFloor,
        &Figures.OneReplacingToFloor, &Figures.JobToSplit, &Figures.JobToOne, &Figures.BusyToQuiet };
    for (size_t Index = 0; Index < Ratios.size(); ++Index)
        *Medians[Index] = Median(Ratios[Index]);
    Tiny.CountCalls(Figures);
    std::filesystem::remove_all(Place);
    return Figures;
}
