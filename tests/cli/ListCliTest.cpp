// dravik-convert taking its inputs from a list (--files-from): any name,
// from a file or a pipe, with the outputs and messages of a run that names
// the same inputs on the command line.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

const std::string Converter = DRAVIK_CONVERT;

// Every file of a folder with its bytes, by name.
std::vector<std::pair<std::string, TBytes>> ContentOf(const std::string& Folder)
{
    std::vector<std::pair<std::string, TBytes>> Files;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
        Files.emplace_back(Entry.path().filename().string(), ReadBytes(Entry.path().string()));
    std::sort(Files.begin(), Files.end());
    return Files;
}

// A folder of inputs with awkward names, one of the listed names missing.
class FilesFrom : public ::testing::Test {
protected:
    void SetUp() override
    {
        uint32_t Seed = 50;
        for (const char* Name : { "cli.bin", "-dash.bin", "two words.bin", "plain.bin", "new\nline.bin" }) {
            WriteBytes(Folder.File(Name), RandomBytes(40'000 + 7 * Seed, Seed));
            ++Seed;
        }
    }

    // The same inputs named on the command line, one at a time: the outputs
    // and messages the list's run must give.
    TProgramResult Reference(const std::vector<std::string>& Inputs)
    {
        std::vector<std::string> Arguments = { "-j", "1", "-v", "-o", "reference", "--" };
        Arguments.insert(Arguments.end(), Inputs.begin(), Inputs.end());
        std::filesystem::create_directory(Folder.File("reference"));
        return RunProgram(Converter, Arguments, Folder.Path().string());
    }

    void ExpectSameAsReference(const TProgramResult& Result, const std::vector<std::string>& Inputs)
    {
        const TProgramResult Expected = Reference(Inputs);
        EXPECT_EQ(Result.ExitCode, Expected.ExitCode);
        EXPECT_EQ(Result.Err, Expected.Err);
        std::string Out = Result.Out;
        for (size_t At = 0; (At = Out.find("out/", At)) != std::string::npos;)
            Out.replace(At, 4, "reference/");
        EXPECT_EQ(WithoutThreadsLine(Out), WithoutThreadsLine(Expected.Out));
        EXPECT_EQ(ContentOf(Folder.File("out")), ContentOf(Folder.File("reference")));
    }

    TTempFolder Folder;
};

} // namespace

TEST_F(FilesFrom, ALineListFromAFileWithCommandLineInputs)
{
    const std::string List = "-dash.bin\ntwo words.bin\n\nmissing.bin\nplain.bin";
    WriteBytes(Folder.File("list"), TBytes(List.begin(), List.end()));
    std::filesystem::create_directory(Folder.File("out"));
    const TProgramResult Result
        = RunProgram(Converter, { "-v", "--files-from", "list", "-o", "out", "cli.bin" }, Folder.Path().string());
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_NE(Result.Err.find("missing.bin"), std::string::npos) << Result.Err;
    ExpectSameAsReference(Result, { "cli.bin", "-dash.bin", "two words.bin", "missing.bin", "plain.bin" });
}

TEST_F(FilesFrom, ANulListFromAPipe)
{
    const std::vector<std::string> Names = { "new\nline.bin", "-dash.bin", "missing.bin", "two words.bin" };
    for (const char* Option : { "-0", "--null" }) {
        SCOPED_TRACE(Option);
        std::filesystem::remove_all(Folder.File("out"));
        std::filesystem::create_directory(Folder.File("out"));
        std::vector<std::string> Arguments = { "-c",
            "printf '%s\\0' \"$@\" | \"$0\" -v -j 4 " + std::string(Option) + " --files-from - -o out", Converter };
        Arguments.insert(Arguments.end(), Names.begin(), Names.end());
        const TProgramResult Result = RunProgram("/bin/sh", Arguments, Folder.Path().string());
        EXPECT_EQ(Result.ExitCode, 1) << Result.Err;
        ExpectSameAsReference(Result, Names);
        std::filesystem::remove_all(Folder.File("reference"));
    }
}

// Without -0, a NUL byte cannot be part of a name: the list was meant to be
// read with -0. The entries before it are converted.
TEST_F(FilesFrom, ANulInALineListIsAnError)
{
    const std::string List = std::string("plain.bin\ntwo words.bin\0-dash.bin\0", 34);
    WriteBytes(Folder.File("list"), TBytes(List.begin(), List.end()));
    std::filesystem::create_directory(Folder.File("out"));
    const TProgramResult Result
        = RunProgram(Converter, { "--files-from", "list", "-o", "out" }, Folder.Path().string());
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Err,
        "dravik-convert: Cannot read file \"" + Folder.File("list")
            + "\". Line 2 holds a NUL byte; a list separated by NUL bytes is read with -0.\n");
    EXPECT_EQ(ContentOf(Folder.File("out")).size(), 1u);
}

TEST_F(FilesFrom, AnEmptyListConvertsNothing)
{
    WriteBytes(Folder.File("list"), {});
    std::filesystem::create_directory(Folder.File("out"));
    const TProgramResult Result
        = RunProgram(Converter, { "--files-from", "list", "-o", "out" }, Folder.Path().string());
    EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
    EXPECT_EQ(Result.Err, "");
    EXPECT_TRUE(ContentOf(Folder.File("out")).empty());
}

// A list that cannot be opened is reported in its place; the inputs before
// and after it are converted.
TEST_F(FilesFrom, AMissingListIsReportedInItsPlace)
{
    WriteBytes(Folder.File("list"), { 'p', 'l', 'a', 'i', 'n', '.', 'b', 'i', 'n' });
    std::filesystem::create_directory(Folder.File("out"));
    const TProgramResult Result = RunProgram(Converter,
        { "--files-from", "nothing", "--files-from", "list", "-o", "out", "cli.bin" }, Folder.Path().string());
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Err,
        "dravik-convert: Cannot open file \"" + Folder.File("nothing") + "\". No such file or directory.\n");
    EXPECT_EQ(ContentOf(Folder.File("out")).size(), 2u);
}

// A list needs an output folder, -0 a list, and standard input can be only
// one of a list and an input.
TEST_F(FilesFrom, UsageErrors)
{
    WriteBytes(Folder.File("list"), { 'c', 'l', 'i', '.', 'b', 'i', 'n' });
    for (const std::vector<std::string>& Arguments : std::vector<std::vector<std::string>> { { "--files-from", "list" },
             { "--files-from" }, { "-0", "cli.bin", "x.jpg" }, { "--files-from", "-", "-o", "out", "-" } }) {
        const TProgramResult Result = RunProgram(Converter, Arguments, Folder.Path().string());
        EXPECT_EQ(Result.ExitCode, 2) << Arguments[0];
        EXPECT_NE(Result.Err.find("Try 'dravik-convert --help'"), std::string::npos) << Result.Err;
    }
}
