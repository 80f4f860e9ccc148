// What dravik-convert says, from a shell: the copy of a pipe that finds no
// room, the options of --compare and what became of its DIFF, the small
// messages (ranges, usage lines, counts, folders, limits), the least limit
// of open files, and what the manual says is so.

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
        { "-v of one byte", "$C -v one.bin out.jpg | sed -n '2s/ (.*//p' >&2", 0,
            "one.bin: 1 byte -> 1 x 1 pixels -> out.jpg" },
        { "-v of nothing", "$C -v empty.bin out.jpg | sed 1d >&2", 0,
            "empty.bin: 0 bytes -> 0 x 0 pixels -> out.jpg (nothing to code)" },
        { "-v's threads of a small file", "$C -v -j 4 one.bin out.jpg >&2", 0, "1 thread: the file is 1 byte" },
        { "-v's threads of a batch", "$C -v -j 1 -o pics one.bin >&2", 0, "1 thread: -j 1" },
        { "-v's threads of --info", "$C -v -j 1 --info one.bin >/dev/null", 0,
            "dravik-convert: one.bin: 1 thread: -j 1." },
        { "-v's threads of --compare", "$C -v -j 1 --compare one.bin one.bin", 0, "dravik-convert: 1 thread: -j 1." },
    };
    RunMessageCases(*this, std::begin(Cases), std::end(Cases));
}

// Three descriptors besides 0, 1 and 2 are enough for one conversion, and
// four for every batch, whatever -j; --info alone needs two, --compare
// three and with --diff four.
TEST_F(Edges, TheLeastLimitOfOpenFilesThatWorks)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers open files of their own, which the limit leaves no room for";
#else
    WriteBytes(File("list"), { 'i', 'n', '.', 'b', 'i', 'n', '\n', 'o', 't', 'h', 'e', 'r', '.', 'b', 'i', 'n', '\n' });
    const TMessageCase Cases[] = {
        { "one file", "ulimit -n 6; $C in.bin out.jpg", 0, "" },
        { "standard input", "cat in.bin | (ulimit -n 6; $C - out.png)", 0, "" },
        { "a batch", "ulimit -n 7; $C -j 8 -o pics in.bin other.bin --files-from list", 1,
            "dravik-convert: Cannot create file \"%F/pics/in.jpg\". Another input of this batch was already saved "
            "under this name." },
        { "--info", "(ulimit -n 5; $C --info in.bin --files-from list) >/dev/null", 0, "" },
        { "--info with pictures", "(ulimit -n 7; $C --info -o pics2 in.bin other.bin) >/dev/null", 0, "" },
        { "--info --picture", "(ulimit -n 6; $C --info --picture out.jpg in.bin) >/dev/null", 0, "" },
        { "--compare", "ulimit -n 6; $C --compare in.bin in.bin", 0, "" },
        { "--compare --diff", "ulimit -n 7; $C --compare in.bin in.bin --diff d.png", 0, "" },
        { "one fewer", "ulimit -n 5; $C in.bin out.jpg", 1,
            "dravik-convert: Cannot create file \"%F/out.jpg\". Too many open files." },
    };
    const std::string Closed = "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ";
    for (const TMessageCase& Case : Cases) {
        const std::string Script = Closed + Case.Script;
        const TMessageCase Run { Case.Name, Script.c_str(), Case.ExitCode, Case.FirstLine };
        RunMessageCases(*this, &Run, &Run + 1);
        fs::remove(File("out.jpg"));
    }
#endif
}

// What the manual says is so: a replaced picture is a new file, so another
// hard link keeps the old one; the cells, not the pixels, are compared, so
// pictures of 100 x 100 and 99 x 99 pixels, both of 10 x 10 black cells,
// compare equal and share their identifier.
TEST_F(Edges, WhatTheManualSaysIsSo)
{
    WriteBytes(File("zeros.bin"), TBytes(30'000, 0));
    WriteBytes(File("fewer.bin"), TBytes(99 * 99 * 3, 0));
    const TMessageCase Cases[] = {
        { "a hard link", "echo old >a.jpg; ln a.jpg b.jpg; $C in.bin a.jpg && cat b.jpg >&2", 0, "old" },
        { "the same cells", "$C --compare zeros.bin fewer.bin", 0, "" },
        { "one identifier", "$C --info zeros.bin fewer.bin | sed 's/.*cells_sha256//' | uniq | wc -l | tr -d ' ' >&2",
            0, "1" },
        { "other pixels", "$C zeros.bin z.png && $C fewer.bin f.png && ! cmp -s z.png f.png", 0, "" },
    };
    RunMessageCases(*this, std::begin(Cases), std::end(Cases));
    EXPECT_EQ(ReadBytes(File("a.jpg")), Picture("in.bin"));
}
