// What dravik-convert says, from a shell: the copy of a pipe that finds no
// room, the options of --compare and what became of its DIFF, and the small
// messages (ranges, usage lines, counts, folders, limits).

#include "EdgesShell.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace EdgesShell;
namespace fs = std::filesystem;

namespace {

struct TMessageCase {
    const char* Name;
    const char* Script;
    int ExitCode;
    // The first line of standard error, %F standing for the folder.
    const char* FirstLine;
};

void RunMessageCases(const Edges& Run, const TMessageCase* First, const TMessageCase* Last)
{
    for (const TMessageCase* Case = First; Case != Last; ++Case) {
        SCOPED_TRACE(Case->Name);
        const TProgramResult Result = Run.Sh(Case->Script);
        EXPECT_EQ(Result.ExitCode, Case->ExitCode) << Result.Err;
        const std::vector<std::string> Said = Lines(Result.Err);
        EXPECT_EQ(Said.empty() ? std::string() : Said[0], WithFolder(Case->FirstLine, Run.Folder.Path().string()));
    }
}

} // namespace

// A copy that finds no room names the input and where it was to be copied.
TEST_F(Edges, ACopyWithoutRoomNamesTheInputAndTheFolder)
{
    const TMessageCase Cases[] = {
        { "a file of /proc", "TMPDIR=missing $C --info /proc/self/status", 1,
            "dravik-convert: Cannot read file \"/proc/self/status\". No such file or directory for its copy in "
            "\"%F/missing\"." },
        { "standard input", "cat in.bin | TMPDIR=missing $C --info -", 1,
            "dravik-convert: Cannot read file \"standard input\". No such file or directory for its copy in "
            "\"%F/missing\"." },
        { "a FIFO", "mkfifo f; cat in.bin >f & TMPDIR=missing/ $C f out.jpg; S=$?; wait; rm f; exit $S", 1,
            "dravik-convert: Cannot read file \"%F/f\". No such file or directory for its copy in \"%F/missing\"." },
    };
    RunMessageCases(*this, std::begin(Cases), std::end(Cases));
}

// --compare takes no option it cannot honour, and says what became of its DIFF.
TEST_F(Edges, CompareSaysWhatBecameOfItsDiff)
{
    WriteBytes(File("small.bin"), RandomBytes(3000, 3));
    const TMessageCase Cases[] = {
        { "-n", "echo old >d.png; $C --compare -n in.bin other.bin --diff d.png", 2,
            "dravik-convert: options '--compare' and '--skip-existing' do not go together" },
        { "--format", "$C --compare --format png in.bin other.bin", 2,
            "dravik-convert: option '--compare' writes its difference as a PNG of one pixel a cell, whatever "
            "'--format' says" },
        { "grids of two sizes", "echo old >d.png; $C --compare in.bin small.bin --diff d.png >/dev/null", 1,
            "dravik-convert: No difference is written to \"%F/d.png\": the grids differ in size." },
        { "a name of another format", "$C --compare in.bin in.bin --diff d.jpg", 0,
            "dravik-convert: The difference \"%F/d.jpg\" is written as a PNG." },
        { "a PNG's name", "$C --compare in.bin in.bin --diff D.PNG", 0, "" },
    };
    RunMessageCases(*this, std::begin(Cases), std::end(Cases));
    EXPECT_EQ(Text(ReadBytes(File("d.png"))), "old\n");
    EXPECT_EQ(ReadBytes(File("d.jpg")).at(1), 'P');
}

// The small messages: each says what is so.
TEST_F(Edges, SmallMessagesSayWhatIsSo)
{
    WriteBytes(File("one.bin"), { 7 });
    WriteBytes(File("empty.bin"), {});
    const TMessageCase Cases[] = {
        { "-j's range", "$C -j 1025 in.bin out.jpg", 2,
            "dravik-convert: invalid number of jobs '1025': use 1 to 1024" },
        { "--compare's usage", "$C --compare in.bin 2>&1 >/dev/null | sed -n 2p >&2; exit 2", 2,
            "Usage: dravik-convert --compare [--diff DIFF.png] [--] A B" },
        { "--info's usage", "$C --info 2>&1 >/dev/null | sed -n 2p >&2; exit 2", 2,
            "Usage: dravik-convert --info [OPTION]... [--] INPUT..." },
        { "--format in capitals", "$C --format=PNG in.bin out.img && head -c 4 out.img | tail -c 3 >&2", 0, "PNG" },
        { "a folder without its slash", "touch file; $C -o file/ in.bin", 1,
            "dravik-convert: Cannot create folder \"%F/file\". Not a directory." },
        { "-v of one byte", "$C -v one.bin out.jpg | sed 's/ (.*//' >&2", 0,
            "one.bin: 1 byte -> 1 x 1 pixels -> out.jpg" },
        { "-v of nothing", "$C -v empty.bin out.jpg >&2", 0,
            "empty.bin: 0 bytes -> 0 x 0 pixels -> out.jpg (nothing to code)" },
    };
    RunMessageCases(*this, std::begin(Cases), std::end(Cases));
}
