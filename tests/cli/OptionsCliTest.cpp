#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

const std::string Converter = DRAVIK_CONVERT;

std::string Shown(const std::vector<std::string>& Arguments)
{
    std::string Text;
    for (const std::string& Word : Arguments)
        Text += "[" + Word + "] ";
    return Text;
}

std::string FirstLine(const std::string& Text) { return Text.substr(0, Text.find('\n')); }

} // namespace

// Every way getopt_long spells an option means the same: values joined or
// apart, short options grouped, long names shortened, options after files.
TEST(Options, EverySpellingMeansTheSame)
{
    const std::vector<std::pair<std::vector<std::string>, bool>> Cases = {
        { { "-opics", "in.bin" }, false },
        { { "-o", "pics", "in.bin" }, false },
        { { "--out-dir=pics", "in.bin" }, false },
        { { "--out-dir", "pics", "in.bin" }, false },
        { { "--out=pics", "in.bin" }, false },
        { { "--o", "pics", "in.bin" }, false },
        { { "in.bin", "-opics" }, false },
        { { "-vj4", "-opics", "in.bin" }, true },
        { { "-vopics", "in.bin" }, true },
        { { "-j", "2", "--verb", "-o", "pics", "in.bin" }, true },
        { { "in.bin", "--jobs=3", "--out-dir", "pics", "--verbo" }, true },
    };
    TTempFolder Folder;
    WriteBytes(Folder.File("in.bin"), RandomBytes(3000, 7));
    fs::create_directory(Folder.Path() / "pics");
    for (const auto& [Arguments, Verbose] : Cases) {
        SCOPED_TRACE(Shown(Arguments));
        fs::remove(Folder.Path() / "pics" / "in.jpg");
        const TProgramResult Result = RunProgram(Converter, Arguments, Folder.Path().string());
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        EXPECT_EQ(Result.Err, "");
        // The line ends with how the picture was encoded.
        const size_t Encoder = Result.Out.find(" (JPEG by ");
        EXPECT_EQ(Result.Out.substr(0, Encoder), Verbose ? "in.bin: 3000 bytes -> 32 x 32 pixels -> pics/in.jpg" : "");
        EXPECT_EQ(Encoder != std::string::npos, Verbose);
        EXPECT_TRUE(fs::exists(Folder.Path() / "pics" / "in.jpg"));
    }
}

// A usage error names what is wrong in its first line, then shows the
// synopsis, and nothing is written.
TEST(Options, UsageErrorsSayWhatIsWrong)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> Cases = {
        { { "--f", "in.bin", "out.jpg" }, "option '--f' is ambiguous; possibilities: '--format' '--files-from'" },
        { { "--v", "in.bin", "out.jpg" }, "option '--v' is ambiguous; possibilities: '--verbose' '--version'" },
        { { "--verbose=yes", "in.bin", "out.jpg" }, "option '--verbose' takes no value." },
        { { "--bogus=1", "in.bin", "out.jpg" }, "unknown option '--bogus=1'" },
        { { "-vx", "in.bin", "out.jpg" }, "unknown option '-x' in '-vx'" },
        { { "-input.bin", "out.jpg" }, "unknown option '-input.bin'" },
        { { "-opics", "-v0", "in.bin" }, "option '--null' needs '--files-from'" },
        { { "in.bin", "out.jpg", "-j" }, "option '-j' needs a number." },
        { { "in.bin", "out.jpg", "--jo" }, "option '--jobs' needs a number." },
        { { "-j0", "in.bin", "out.jpg" }, "invalid number of jobs '0'" },
        { { "--format=gif", "in.bin", "out.jpg" }, "unknown format 'gif': use 'jpeg' or 'png'" },
        { { "in.bin", "--", "-v", "out.jpg" }, "expected one INPUT and one OUTPUT." },
    };
    TTempFolder Folder;
    WriteBytes(Folder.File("in.bin"), RandomBytes(3000, 7));
    for (const auto& [Arguments, Message] : Cases) {
        SCOPED_TRACE(Shown(Arguments));
        const TProgramResult Result = RunProgram(Converter, Arguments, Folder.Path().string());
        EXPECT_EQ(Result.ExitCode, 2);
        EXPECT_EQ(Result.Out, "");
        EXPECT_EQ(FirstLine(Result.Err), "dravik-convert: " + Message);
        EXPECT_NE(Result.Err.find("\nUsage: dravik-convert [OPTION]..."), std::string::npos) << Result.Err;
    }
    EXPECT_EQ(Folder.Names(), std::vector<std::string> { "in.bin" });
}
