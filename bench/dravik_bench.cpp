// dravik-bench: how long the whole dravik-convert job takes next to the
// floors it is held to (reading the file, libjpeg alone, writing the same
// files), and how much memory it needs. Prints a Markdown report; progress
// goes to standard error. The parts: Inputs (the files measured), Running
// (whole processes), Stages (the engine in this process), Floors (the floor
// programs), Measuring and Batches (the measurements), Report.

#include "Common.h"
#include "Floors.h"
#include "Inputs.h"
#include "Measuring.h"
#include "Report.h"
#include "Running.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int DefaultRuns = 7;
constexpr int64_t DefaultSizes[] = { 4 * Megabyte, 100 * Megabyte, 1000 * Megabyte };

const char* const UsageText
    = "Usage: dravik-bench [--dir DIR] [--runs N] [--sizes MB,...] [--batch] [--sparse] [--lists]\n"
      "                    [--tiny] [--scaling] [--converter PATH]\n"
      "Measures the whole dravik-convert job on generated inputs (default 4, 100 and 1000 MB)\n"
      "against reading the file (cat, and pread on every processor), libjpeg alone and cjpeg,\n"
      "and prints a Markdown report.\n"
      "  --dir DIR        where the inputs are made (default: $TMPDIR or the system's); removed at the end\n"
      "  --runs N         runs per measurement, the median is shown (default 7)\n"
      "  --sizes MB,...   the input sizes in megabytes (10^6 bytes)\n"
      "  --batch          also 64 files of 4 MB with --out-dir -j 1 and -j <cores>, into\n"
      "                   DIR's file system and into /dev/shm when that is a tmpfs\n"
      "  --sparse         also a sparse 6 GB input, one run\n"
      "  --lists          also 20,000 and 1,000,000 3-byte inputs named by a list (--files-from)\n"
      "  --tiny           also 20,000 inputs of 3 to 300 bytes from a list, by default and with -j 1,\n"
      "                   against one thread writing the same files crash-safe, and the batch of\n"
      "                   --batch beside them, which the same scheduler runs\n"
      "  --scaling        also the 1 GB job, cat and the read floor on 1, 2, 4, 8 and all processors\n"
      "  --converter PATH the dravik-convert to run (default: next to this program)\n"
      "  --make-batch DIR only make the batch's inputs in DIR and keep them, for profiling\n"
      "  --make-input MB FILE  only make the input of MB megabytes as FILE, for profiling\n";

// The initializers are the defaults; ParseOptions overwrites just the fields named on the command
// line.
struct TOptions {
    std::string Parent = std::filesystem::temp_directory_path().string();
    int Runs = DefaultRuns;
    std::vector<int64_t> Sizes { std::begin(DefaultSizes), std::end(DefaultSizes) };
    bool Batch = false;
    bool Sparse = false;
    bool Lists = false;
    bool Tiny = false;
    bool Scaling = false;
    // Resolving the link gives this program's real location, so the default works from whatever
    // folder it is started in.
    std::string Converter = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "dravik-convert").string();
};

// Splits at commas and drops items that are not positive: "4,,x,100" gives 4 and 100 megabytes.
// atoll stops at the first character that is not a digit, so "1.5" counts as 1. The result may be
// empty, and then no single size is measured.
std::vector<int64_t> ParseSizes(const std::string& Text)
{
    std::vector<int64_t> Sizes;
    std::istringstream List(Text);
    for (std::string Item; std::getline(List, Item, ',');)
        if (const int64_t Value = std::atoll(Item.c_str()); Value > 0)
            Sizes.push_back(Value * Megabyte);
    return Sizes;
}

// Parses the command line into Options; returns -1 to go on, else the exit status.
int ParseOptions(int argc, char** argv, TOptions& Options)
{
    for (int Index = 1; Index < argc; ++Index) {
        const std::string Argument = argv[Index];
        // An option that needs a value but stands last matches no branch below, so it ends in the
        // usage text with status 2.
        const bool HasValue = Index + 1 < argc;
        const std::pair<const char*, bool*> Flags[] = { { "--batch", &Options.Batch }, { "--sparse", &Options.Sparse },
            { "--lists", &Options.Lists }, { "--tiny", &Options.Tiny }, { "--scaling", &Options.Scaling } };
        // Stays null unless the argument is one of the plain switches; the chain below then tries
        // the options that take values.
        bool* Flag = nullptr;
        for (const auto& [Name, Set] : Flags)
            if (Argument == Name)
                Flag = Set;
        if (Flag) {
            *Flag = true;
        } else if (Argument == "--dir" && HasValue) {
            // The increment consumes the value, so the loop does not read it as an option of its
            // own.
            Options.Parent = argv[++Index];
        } else if (Argument == "--runs" && HasValue) {
            // atoi gives 0 for text that is not a number, so such a value, like 0 or a negative
            // one, becomes a single run.
            Options.Runs = std::max(1, std::atoi(argv[++Index]));
        } else if (Argument == "--sizes" && HasValue) {
            // Replaces the default sizes instead of adding to them.
            Options.Sizes = ParseSizes(argv[++Index]);
        } else if (Argument == "--converter" && HasValue) {
            Options.Converter = argv[++Index];
        } else if (Argument == "--make-input" && Index + 2 < argc) {
            // Needs two values, the size and then the file name. The work is done at once and the
            // program ends, so arguments after these are not looked at, while options before them
            // have been parsed without effect.
            const int64_t Size = std::atoll(argv[Index + 1]) * Megabyte;
            MakeInput(argv[Index + 2], Size, InputSeed(Size));
            return EXIT_SUCCESS;
        } else if (Argument == "--make-batch" && HasValue) {
            // Writes straight into the named folder, not into a scratch folder, which is why the
            // files remain afterwards.
            MakeInputFiles(argv[++Index], BatchFiles, BatchFileSize);
            return EXIT_SUCCESS;
        } else {
            // Asked for, the usage goes to standard output with success; after a wrong argument it
            // goes to standard error with status 2, which keeps it out of a redirected report.
            std::fputs(UsageText, Argument == "--help" ? stdout : stderr);
            return Argument == "--help" ? EXIT_SUCCESS : 2;
        }
    }
    // Exit statuses are 0 or more, so -1 cannot be mistaken for one.
    return -1;
}

// Runs the chosen measurements one after another, so they do not compete for the machine. Parts
// not asked for keep the initial values of their fields in TRunFigures.
TRunFigures Measure(const TOptions& Options, const std::string& Folder)
{
    TRunFigures Figures;
    Figures.Machine = MachineLine(Options.Runs);
    for (const int64_t Size : Options.Sizes)
        Figures.Sizes.push_back(MeasureSize(Folder, Size, Options.Runs, Options.Converter, Options.Scaling));
    // Either switch brings in the batch, since the tiny files are reported beside it; with both
    // given it still runs once.
    if (Options.Batch || Options.Tiny)
        Figures.Batch = MeasureBatch(Folder, Options.Converter, ProcessorsAllowed(), Options.Runs);
    if (Options.Sparse)
        Figures.Sparse = MeasureSparse(Folder, Options.Converter);
    if (Options.Tiny)
        Figures.Tiny = MeasureTiny(Folder, Options.Converter, Options.Runs);
    if (Options.Lists)
        Figures.Lists = MeasureLists(Folder, Options.Converter, Options.Runs);
    return Figures;
}

} // namespace

int main(int argc, char** argv)
{
    // When this call takes the arguments as its own, its status becomes the program's: no spawner
    // is started and no options are parsed.
    if (int Status = 0; RunFloorMode(argc, argv, Status))
        return Status;
    try {
        // Comes before the options are parsed because parsing can already generate inputs, and the
        // spawner should be forked while this process is still small.
        StartSpawner();
        TOptions Options;
        if (const int Status = ParseOptions(argc, argv, Options); Status >= 0)
            return Status;
        // Checked before the scratch folder exists, so a wrong path fails at once instead of after
        // the inputs have been generated.
        if (::access(Options.Converter.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "dravik-bench: cannot run %s\n", Options.Converter.c_str());
            return EXIT_FAILURE;
        }
        // Lives to the end of the try block, so it is removed after the report is printed and also
        // when a measurement throws, before the handler below runs.
        const TScratchFolder Folder(Options.Parent);
        // Measure finishes before PrintReport begins, so an exception during measuring leaves no
        // half-written report.
        PrintReport(Measure(Options, Folder.Name()));
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "dravik-bench: %s\n", Error.what());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
