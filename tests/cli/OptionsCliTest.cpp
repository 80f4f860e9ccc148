/*
 * Runs the converter as a separate program and judges how it reads its command line: the spellings
 * of an option, the usage errors, the skipping of existing targets and the choice between PNG and
 * JPEG. Each test makes its own scratch folder, writes its inputs there and runs the converter
 * inside it, so the short names in the arguments and in the expected messages are relative to that
 * folder. It then checks the exit code, the two output streams and the files left behind. The
 * tests share only constants and helpers, so they can run in any order.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// Also handed to /bin/sh as $0 further down, so it has to be something a shell can run as it
// stands.
const std::string Converter = DRAVIK_CONVERT;

// The brackets keep word boundaries visible in a failure's trace: "-o", "pics" becomes "[-o]
// [pics] ", while the joined "-opics" becomes "[-opics] ".
std::string Shown(const std::vector<std::string>& Arguments)
{
    std::string Text;
    for (const std::string& Word : Arguments)
        Text += "[" + Word + "] ";
    return Text;
}

// Without a newline, find returns npos and the whole text comes back; an empty text stays empty.
std::string FirstLine(const std::string& Text) { return Text.substr(0, Text.find('\n')); }

} // namespace

// Every way getopt_long spells an option means the same: values joined or
// apart, short options grouped, long names shortened, options after files.
TEST(Options, EverySpellingMeansTheSame)
{
    // The bool says whether the arguments ask for the verbose line. In a group, a letter that
    // takes a value uses up the rest of the word: "-vj4" is -v and -j 4, "-vopics" is -v and -o
    // pics.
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
    // The size is quoted in the expected verbose line below, so the two change together.
    WriteBytes(Folder.File("in.bin"), RandomBytes(3000, 7));
    fs::create_directory(Folder.Path() / "pics");
    for (const auto& [Arguments, Verbose] : Cases) {
        SCOPED_TRACE(Shown(Arguments));
        // A picture left by the previous case would satisfy the exists check below. In the first
        // round there is nothing to remove, which is no error.
        fs::remove(Folder.Path() / "pics" / "in.jpg");
        const TProgramResult Result = RunProgram(Converter, Arguments, Folder.Path().string());
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        EXPECT_EQ(Result.Err, "");
        // The line ends with how the picture was encoded.
        const std::string Out = WithoutThreadsLine(Result.Out);
        // When the text is absent this is npos, and substr then compares the whole output, so a
        // quiet case must print nothing at all.
        const size_t Encoder = Out.find(" (JPEG by ");
        EXPECT_EQ(Out.substr(0, Encoder), Verbose ? "in.bin: 3000 bytes -> 32 x 32 pixels -> pics/in.jpg" : "");
        // Needed besides the comparison above: a quiet run printing just the encoder part would
        // give position 0, and so an empty string that matches.
        EXPECT_EQ(Encoder != std::string::npos, Verbose);
        EXPECT_TRUE(fs::exists(Folder.Path() / "pics" / "in.jpg"));
    }
}

// A usage error names what is wrong in its first line, then shows the
// synopsis (of --compare or --info when they were asked for), and nothing
// is written.
TEST(Options, UsageErrorsSayWhatIsWrong)
{
    // Each message is the whole first line after "dravik-convert: ". An unknown letter later in a
    // group is named with its group ("-x" in "-vx"), but a word whose first letter is unknown is
    // quoted whole. After "--", "-v" counts as a file name, which makes three files.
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
        { { "-j0", "in.bin", "out.jpg" }, "invalid number of jobs '0': use 1 to 1024" },
        { { "--format=gif", "in.bin", "out.jpg" }, "unknown format 'gif': use 'jpeg', 'png' or 'npy'" },
        { { "in.bin", "--", "-v", "out.jpg" }, "expected one INPUT and one OUTPUT." },
        { { "--compare", "in.bin" }, "option '--compare' needs two files, A and B." },
        { { "--diff", "d.png", "in.bin", "out.jpg" }, "option '--diff' needs '--compare'" },
        { { "--compare", "--diff=", "in.bin", "in.bin" }, "the file of '--diff' is empty" },
        { { "--compare", "--info", "in.bin", "in.bin" }, "options '--compare' and '--info' do not go together" },
        { { "--compare", "-o", "pics", "in.bin", "in.bin" },
            "options '--compare' and '--diff' write no pictures into '--out-dir'" },
        { { "--picture", "out.jpg", "in.bin" }, "option '--picture' needs '--info'" },
        { { "--info", "--picture", "out.jpg", "in.bin", "in.bin" },
            "option '--picture' saves the picture of one INPUT" },
        { { "--info", "--picture=", "in.bin" }, "the file of '--picture' is empty" },
        { { "--info", "-o", "pics", "--picture", "out.jpg", "in.bin" },
            "options '--out-dir' and '--picture' do not go together" },
        // The picture and the lines would share one stream.
        { { "--info", "--picture", "-", "in.bin" },
            "option '--picture' cannot write to standard output, where the lines of '--info' go" },
        { { "--info", "--picture", "/dev/stdout", "in.bin" },
            "option '--picture' cannot write to standard output, where the lines of '--info' go" },
        { { "--info" }, "no input files." },
        { { "--info", "-", "-" }, "'-' can stand for standard input only once." },
    };
    TTempFolder Folder;
    WriteBytes(Folder.File("in.bin"), RandomBytes(3000, 7));
    for (const auto& [Arguments, Message] : Cases) {
        SCOPED_TRACE(Shown(Arguments));
        const TProgramResult Result = RunProgram(Converter, Arguments, Folder.Path().string());
        EXPECT_EQ(Result.ExitCode, 2);
        EXPECT_EQ(Result.Out, "");
        EXPECT_EQ(FirstLine(Result.Err), "dravik-convert: " + Message);
        // Chosen by the first argument alone, so a case that expects the synopsis of --compare or
        // --info must begin with that option.
        const std::string Verb = Arguments[0] == "--compare" ? "--compare [--diff"
            : Arguments[0] == "--info"                       ? "--info [OPTION]..."
                                                             : "[OPTION]...";
        EXPECT_NE(Result.Err.find("\nUsage: dravik-convert " + Verb), std::string::npos) << Result.Err;
    }
    // Checked once for the whole table: the folder is shared, so a file written by any case would
    // still be here.
    EXPECT_EQ(Folder.Names(), std::vector<std::string> { "in.bin" });
}

// With --skip-existing a target that is already a file is left as it was,
// and nothing is said of it; the others are converted as ever.
TEST(Options, SkipExistingLeavesExistingTargetsAlone)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("a.bin"), RandomBytes(3000, 7));
    WriteBytes(Folder.File("b.bin"), RandomBytes(3000, 8));
    fs::create_directory(Folder.Path() / "pics");
    // Three bytes that are no picture, so a conversion over them could not go unnoticed.
    const TBytes Old = { 'o', 'l', 'd' };
    WriteBytes(Folder.File("pics/a.jpg"), Old);
    for (const char* Option : { "-n", "--skip-existing" }) {
        SCOPED_TRACE(Option);
        // The second spelling needs b.jpg gone again, or it would be skipped like a.jpg.
        fs::remove(Folder.File("pics/b.jpg"));
        const TProgramResult Batch
            = RunProgram(Converter, { Option, "-v", "-o", "pics", "a.bin", "b.bin" }, Folder.Path().string());
        EXPECT_EQ(Batch.ExitCode, 0) << Batch.Err;
        EXPECT_EQ(Batch.Err, "");
        const std::string Lines = WithoutThreadsLine(Batch.Out);
        // rfind from position 0 is a test for a prefix. With the count of one newline below, it
        // shows that the skipped a.bin got no line, even under -v.
        EXPECT_EQ(Lines.rfind("b.bin: 3000 bytes -> 32 x 32 pixels -> pics/b.jpg", 0), 0u) << Batch.Out;
        EXPECT_EQ(std::count(Lines.begin(), Lines.end(), '\n'), 1) << Batch.Out;
        EXPECT_EQ(ReadBytes(Folder.File("pics/a.jpg")), Old);
        EXPECT_TRUE(fs::exists(Folder.File("pics/b.jpg")));
        const TProgramResult Single
            = RunProgram(Converter, { Option, "-v", "a.bin", "pics/a.jpg" }, Folder.Path().string());
        EXPECT_EQ(Single.ExitCode, 0);
        // Joining the streams checks both at once: a skipped single file is a silent success.
        EXPECT_EQ(Single.Out + Single.Err, "");
        EXPECT_EQ(ReadBytes(Folder.File("pics/a.jpg")), Old);
    }
    // Standard output is no file to leave alone.
    const TProgramResult Piped
        = RunProgram("/bin/sh", { "-c", "\"$0\" -n a.bin - | wc -c", Converter }, Folder.Path().string());
    // The exit code of a pipeline is that of wc, so the byte count is what tells whether the
    // converter wrote anything.
    EXPECT_NE(Piped.Out, "0\n");
    // The shell empties pics/a.jpg before the converter starts, so this has to follow the loop,
    // which needs the old bytes in place. With no pipe, the exit code is the converter's own.
    EXPECT_EQ(
        RunProgram("/bin/sh", { "-c", "\"$0\" -n a.bin - >pics/a.jpg", Converter }, Folder.Path().string()).ExitCode,
        0);
    EXPECT_NE(ReadBytes(Folder.File("pics/a.jpg")), Old);
}

// Without --format an OUTPUT ending in .png, in any case, is a PNG; any other
// name, and every name of a batch, is a JPEG.
TEST(Options, ThePngFormatFollowsTheName)
{
    // The bool says whether a PNG is expected. Only the last extension counts, a bare "png" has
    // none, and --format overrides the name both ways.
    const std::vector<std::pair<std::vector<std::string>, bool>> Cases = {
        { { "in.bin", "out.png" }, true },
        { { "in.bin", "OUT.PNG" }, true },
        { { "in.bin", "out.Png" }, true },
        { { "--cells", "in.bin", "cells.png" }, true },
        { { "in.bin", "out.jpg" }, false },
        { { "in.bin", "png" }, false },
        { { "in.bin", "out.png.jpg" }, false },
        { { "--format", "jpeg", "in.bin", "forced.png" }, false },
        { { "--format", "png", "in.bin", "forced.jpg" }, true },
    };
    TTempFolder Folder;
    WriteBytes(Folder.File("in.bin"), RandomBytes(3000, 7));
    for (const auto& [Arguments, Png] : Cases) {
        SCOPED_TRACE(Shown(Arguments));
        const TProgramResult Result = RunProgram(Converter, Arguments, Folder.Path().string());
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        // Takes the last argument as the output, so every case must end with it.
        const TBytes Written = ReadBytes(Folder.File(Arguments.back()));
        // Stops here on a shorter file, because the next check indexes up to byte 3.
        ASSERT_GE(Written.size(), 4u);
        // A PNG file has these letters in bytes 1 to 3 of its signature, whereas a JPEG has 0xD8
        // at byte 1.
        EXPECT_EQ(Written[1] == 'P' && Written[2] == 'N' && Written[3] == 'G', Png);
    }
    fs::create_directory(Folder.Path() / "pics");
    EXPECT_EQ(RunProgram(Converter, { "-o", "pics", "in.bin" }, Folder.Path().string()).ExitCode, 0);
    EXPECT_EQ(NamesIn(Folder.Path() / "pics"), std::vector<std::string> { "in.jpg" });
}
