#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

const std::string Converter = DRAVIK_CONVERT;

// Runs the converter in Folder, with the file Piped (when named) given
// through a pipe on standard input.
TProgramResult RunIn(const std::vector<std::string>& Arguments, const std::string& Piped, const TTempFolder& Folder)
{
    return RunProgramPiped(Converter, Arguments, Piped, Folder.Path().string());
}

struct TInfoCase {
    const char* Title;
    std::vector<std::string> Arguments;
    // The file piped to standard input, or empty.
    std::string Piped;
    // Each picture written, and the file it is the picture of.
    std::vector<std::pair<std::string, std::string>> Pictures;
    // The records, in their order: each input as plain --info names it, and
    // its picture's name.
    std::vector<std::pair<std::string, std::string>> Records;
    int ExitCode = 0;
};

// The record of a batch with --info from plain --info's line of the input
// and the picture's name: the line with the status and the output after the
// name, or a failure's line with the output before its error.
std::string RecordFrom(std::string Line, const std::string& Output)
{
    const std::string Failed = "\"status\":\"failed\"";
    const size_t At = Line.find(Failed);
    if (At != std::string::npos)
        return Line.insert(At + Failed.size(), ",\"output\":\"" + Output + "\"");
    return Line.insert(Line.find(",\"size\":"), ",\"status\":\"converted\",\"output\":\"" + Output + "\"");
}

}

// --info with a picture: each picture holds the plain conversion's bytes,
// and standard output the plain --info lines of the inputs, each with its
// status and picture; an input that fails gets its one error line and a
// JSON line with the error in its place.
TEST(InfoPicture, EachPictureAndLineAreThePlainOnes)
{
    const std::vector<TInfoCase> Cases = {
        { "one OUTPUT", { "--info", "--picture", "a.jpg", "a.bin" }, "", { { "a.jpg", "a.bin" } },
            { { "a.bin", "a.jpg" } } },
        { "one PNG by its name", { "--picture", "a.png", "--info", "b.bin" }, "", { { "a.png", "b.bin" } },
            { { "b.bin", "a.png" } } },
        { "verbose lines keep out", { "-v", "--info", "--picture=e.jpg", "empty.bin" }, "",
            { { "e.jpg", "empty.bin" } }, { { "empty.bin", "e.jpg" } } },
        { "out-dir", { "--info", "-o", "out", "a.bin", "b.bin", "empty.bin" }, "",
            { { "out/a.jpg", "a.bin" }, { "out/b.jpg", "b.bin" }, { "out/empty.jpg", "empty.bin" } },
            { { "a.bin", "out/a.jpg" }, { "b.bin", "out/b.jpg" }, { "empty.bin", "out/empty.jpg" } } },
        { "out-dir, PNG, one job", { "--info", "--format", "png", "-j1", "-o", "out", "b.bin", "a.bin" }, "",
            { { "out/b.png", "b.bin" }, { "out/a.png", "a.bin" } },
            { { "b.bin", "out/b.png" }, { "a.bin", "out/a.png" } } },
        { "a pipe to one OUTPUT", { "--info", "--picture", "p.jpg", "-" }, "b.bin", { { "p.jpg", "b.bin" } },
            { { "-", "p.jpg" } } },
        { "a pipe in a batch", { "--info", "-o", "out", "a.bin", "-" }, "b.bin",
            { { "out/a.jpg", "a.bin" }, { "out/stdin.jpg", "b.bin" } },
            { { "a.bin", "out/a.jpg" }, { "-", "out/stdin.jpg" } } },
        { "a failure in a batch", { "--info", "-o", "out", "a.bin", "missing.bin", "b.bin" }, "",
            { { "out/a.jpg", "a.bin" }, { "out/b.jpg", "b.bin" } },
            { { "a.bin", "out/a.jpg" }, { "missing.bin", "out/missing.jpg" }, { "b.bin", "out/b.jpg" } }, 1 },
    };
    for (const TInfoCase& Case : Cases) {
        SCOPED_TRACE(Case.Title);
        TTempFolder Folder;
        WriteBytes(Folder.File("a.bin"), RandomBytes(50000, 3));
        WriteBytes(Folder.File("b.bin"), RandomBytes(7001, 4));
        WriteBytes(Folder.File("empty.bin"), {});
        std::string Lines;
        for (const auto& [Input, Output] : Case.Records)
            Lines += RecordFrom(RunIn({ "--info", Input }, Input == "-" ? Case.Piped : "", Folder).Out, Output);
        const TProgramResult Result = RunIn(Case.Arguments, Case.Piped, Folder);
        EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Err;
        EXPECT_EQ(Result.Out, Lines);
        const bool Verbose = Case.Arguments[0] == "-v";
        const std::string Err = WithoutThreadsLine(Result.Err);
        const size_t ErrorLines = static_cast<size_t>(std::count(Err.begin(), Err.end(), '\n'));
        EXPECT_EQ(ErrorLines, Verbose || Case.ExitCode != 0 ? 1u : 0u) << Result.Err;
        for (const auto& [Picture, Input] : Case.Pictures) {
            SCOPED_TRACE(Picture);
            const std::string Plain = "plain" + fs::path(Picture).extension().string();
            EXPECT_EQ(RunProgram(Converter, { Input, Plain }, Folder.Path().string()).ExitCode, 0);
            EXPECT_EQ(ReadBytes(Folder.File(Picture)), ReadBytes(Folder.File(Plain)));
        }
    }
}
