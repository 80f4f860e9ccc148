// dravik-convert writing the cell grid as a NumPy array: the cells of the
// plain model, a header numpy reads, and the bytes cells_sha256 hashes.

#include "PngDecode.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

const std::string Converter = DRAVIK_CONVERT;
// Debian's interpreter, which python3-numpy serves.
const std::string Python = "/usr/bin/python3";

// Prints, for each pair of an array's file and the --info line of its
// input, whether numpy reads the array as that grid of cells.
constexpr const char* NumpyCheck = R"(
import hashlib, json, sys
import numpy
for name, line in zip(sys.argv[1::2], sys.argv[2::2]):
    cells = numpy.load(name, allow_pickle=False)
    info = json.loads(line)
    print(cells.dtype.str, cells.shape == (info["rows"], info["columns"]), cells.flags.c_contiguous,
          hashlib.sha256(cells.tobytes()).hexdigest() == info["cells_sha256"])
)";

TProgramResult RunIn(const std::vector<std::string>& Arguments, const std::string& Piped, const TTempFolder& Folder)
{
    return RunProgramPiped(Converter, Arguments, Piped, Folder.Path().string());
}

// The .npy's header, checked against the format's rules, and its data.
TBytes NpyData(const TBytes& File, int Rows, int Columns)
{
    const std::string Magic = "\x93NUMPY\x01";
    const std::string Start(File.begin(), File.begin() + static_cast<long>(std::min<size_t>(File.size(), 10)));
    EXPECT_EQ(Start.substr(0, 8), Magic + std::string(1, '\0'));
    if (File.size() < 10)
        return {};
    const size_t DataStart = 10 + (File[8] | (File[9] << 8));
    EXPECT_EQ(DataStart % 64, 0u);
    const std::string Header(File.begin() + 10, File.begin() + static_cast<long>(DataStart));
    EXPECT_EQ(Header.back(), '\n');
    EXPECT_EQ(Header.find("{'descr': '|u1', 'fortran_order': False, 'shape': (" + std::to_string(Rows) + ", "
                  + std::to_string(Columns) + "), }"),
        0u)
        << Header;
    return TBytes(File.begin() + static_cast<long>(DataStart), File.end());
}

TBytes ModelTones(const TBytes& Input, int& Rows, int& Columns)
{
    const TModelPicture Cells = ModelCells(ModelMosaic(Input));
    Rows = Cells.Height;
    Columns = Cells.Width;
    TBytes Tones;
    for (const bool Black : Cells.Black)
        Tones.push_back(Black ? 0 : 255);
    return Tones;
}

struct TNpyCase {
    const char* Title;
    std::vector<std::string> Arguments;
    // The file piped to standard input, or empty.
    std::string Piped;
    // Each array written ("-" for standard output) and the file it is of.
    std::vector<std::pair<std::string, std::string>> Arrays;
};

} // namespace

// Every way to ask for an array writes the plain model's cells under a
// header numpy reads, and numpy's array hashes to the input's cells_sha256.
TEST(NpyCli, ArraysHoldTheCellsNumpyReads)
{
    const std::vector<TNpyCase> Cases = {
        { "by --format", { "--format", "npy", "a.bin", "a.out" }, "", { { "a.out", "a.bin" } } },
        { "by its name", { "b.bin", "b.NPY" }, "", { { "b.NPY", "b.bin" } } },
        { "standard output", { "--format=npy", "a.bin", "-" }, "", { { "-", "a.bin" } } },
        { "a pipe in", { "--format", "npy", "-", "p.npy" }, "b.bin", { { "p.npy", "b.bin" } } },
        { "empty", { "empty.bin", "e.npy" }, "", { { "e.npy", "empty.bin" } } },
        { "out-dir", { "--format", "npy", "-o", "out", "a.bin", "b.bin", "empty.bin", "odd.bin" }, "",
            { { "out/a.npy", "a.bin" }, { "out/b.npy", "b.bin" }, { "out/empty.npy", "empty.bin" },
                { "out/odd.npy", "odd.bin" } } },
        { "out-dir, one job, --info", { "--info", "--format", "npy", "-j1", "-o", "out", "odd.bin" }, "",
            { { "out/odd.npy", "odd.bin" } } },
    };
    TTempFolder Folder;
    const std::vector<std::pair<std::string, TBytes>> Inputs = { { "a.bin", RandomBytes(400'000, 5) },
        { "b.bin", RandomBytes(7001, 6) }, { "empty.bin", {} }, { "odd.bin", RandomBytes(1'234'567, 7) } };
    for (const auto& [Name, Bytes] : Inputs)
        WriteBytes(Folder.File(Name), Bytes);
    std::vector<std::string> Check = { "-c", NumpyCheck };
    for (const TNpyCase& Case : Cases) {
        SCOPED_TRACE(Case.Title);
        fs::remove_all(Folder.File("out"));
        const TProgramResult Result = RunIn(Case.Arguments, Case.Piped, Folder);
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        EXPECT_EQ(Result.Err, "");
        for (const auto& [Array, Input] : Case.Arrays) {
            SCOPED_TRACE(Array);
            int Rows = 0;
            int Columns = 0;
            const TBytes Expected = ModelTones(ReadBytes(Folder.File(Input)), Rows, Columns);
            const std::string Kept = Folder.File(std::string(Case.Title) + " " + fs::path(Array).filename().string());
            WriteBytes(
                Kept, Array == "-" ? TBytes(Result.Out.begin(), Result.Out.end()) : ReadBytes(Folder.File(Array)));
            EXPECT_EQ(NpyData(ReadBytes(Kept), Rows, Columns), Expected);
            Check.push_back(Kept);
            Check.push_back(RunProgram(Converter, { "--info", Folder.File(Input) }).Out);
        }
    }
    const TProgramResult Numpy = RunProgram(Python, Check);
    ASSERT_EQ(Numpy.ExitCode, 0) << "numpy (Debian's python3-numpy) cannot read the arrays: " << Numpy.Err;
    std::string Expected;
    for (size_t Line = 0; Line < (Check.size() - 2) / 2; ++Line)
        Expected += "|u1 True True True\n";
    EXPECT_EQ(Numpy.Out, Expected);
}

TEST(NpyCli, UsageErrors)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("in.bin"), RandomBytes(3000, 1));
    const std::vector<std::vector<std::string>> Cases = {
        { "--format", "npy", "--cells", "in.bin", "out.npy" },
        { "--format", "numpy", "in.bin", "out.npy" },
    };
    for (const std::vector<std::string>& Arguments : Cases) {
        const TProgramResult Result = RunProgram(Converter, Arguments, Folder.Path().string());
        EXPECT_EQ(Result.ExitCode, 2) << Arguments[1];
        EXPECT_NE(Result.Err.find("Try 'dravik-convert --help'"), std::string::npos) << Result.Err;
    }
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "in.bin" }));
}
