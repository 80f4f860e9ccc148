// dravik-convert's lists and limits at their edges, from a shell as a user
// would: lists that cannot be read, entries that cannot be names, lists on
// pipes, standard input named twice, few descriptors, names that would
// reorder a terminal's line, output folders that do not exist yet.

#include "ChildProcess.h"
#include "EdgesShell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace EdgesShell;
namespace fs = std::filesystem;

namespace {

const char* const TwiceUsage = "Usage: dravik-convert [OPTION]... [--] INPUT OUTPUT\n"
                               "  or:  dravik-convert [OPTION]... --out-dir DIR [--] INPUT...\n"
                               "Try 'dravik-convert --help' for more information.\n";

// The edges' shell with three small inputs more, a.bin, b.bin and c.bin,
// and a list "ab" naming the first two.
class ListEdges : public Edges {
public:
    ListEdges()
    {
        uint32_t Seed = 70;
        for (const char* Name : { "a.bin", "b.bin", "c.bin" })
            WriteBytes(File(Name), RandomBytes(9'000 + Seed, Seed)), ++Seed;
        WriteBytes(File("ab"), { 'a', '.', 'b', 'i', 'n', '\n', 'b', '.', 'b', 'i', 'n', '\n' });
    }

    // The pictures in Sub, by their names, each checked against its input.
    std::string Pictures(const std::string& Sub) const
    {
        std::string Names;
        if (!fs::is_directory(File(Sub)))
            return "(none)";
        for (const std::string& Name : NamesIn(Folder.Path() / Sub)) {
            Names += (Names.empty() ? "" : " ") + Name;
            const std::string Input = fs::path(Name).stem().string() + ".bin";
            if (fs::exists(File(Input))) {
                EXPECT_EQ(ReadBytes(File(Sub + "/" + Name)), Picture(Input)) << Name;
            }
        }
        return Names;
    }
};

struct TCase {
    const char* Name;
    const char* Script;
    int ExitCode;
    // What standard error holds, in full; %F stands for the folder.
    std::string Err;
    // The pictures in out/, by name.
    const char* Saved;
};

void RunCases(const ListEdges& Run, const std::vector<TCase>& Cases)
{
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        fs::remove_all(Run.File("out"));
        const TProgramResult Result = Run.Sh(Case.Script);
        EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Err;
        EXPECT_EQ(Result.Err, WithFolder(Case.Err, Run.Folder.Path().string()));
        EXPECT_EQ(Run.Pictures("out"), Case.Saved);
    }
}

} // namespace

// A list that cannot be opened, and an entry that cannot be a name, fail
// alone in their place; everything else is converted.
TEST_F(ListEdges, ABadListOrEntryFailsAlone)
{
    const std::string Long(5000, 'n');
    WriteBytes(File("long0"), TBytes(Long.begin(), Long.end()));
    const std::vector<TCase> Cases = {
        { "a missing list", "mkdir out; $C -o out --files-from nothing --files-from ab c.bin", 1,
            "dravik-convert: Cannot open file \"%F/nothing\". No such file or directory.\n", "a.jpg b.jpg c.jpg" },
        { "a folder as a list", "mkdir out sub; $C -o out --files-from ab --files-from sub c.bin", 1,
            "dravik-convert: Cannot open file \"%F/sub\". It is a folder, not a file.\n", "a.jpg b.jpg c.jpg" },
        { "an entry too long in a -0 list",
            "mkdir out; { printf 'a.bin\\0'; cat long0; printf '\\0c.bin\\0'; } >l; $C -0 -o out --files-from l", 1,
            "dravik-convert: Cannot read file \"%F/l\". Entry 2 is longer than 4096 bytes.\n", "a.jpg c.jpg" },
        { "a line too long",
            "mkdir out; { printf 'a.bin\\n\\n'; cat long0; printf '\\nc.bin'; } >l; $C -o out "
            "--files-from l",
            1, "dravik-convert: Cannot read file \"%F/l\". Line 3 is longer than 4096 bytes.\n", "a.jpg c.jpg" },
        { "the last entry too long, from a pipe",
            "mkdir out; printf 'a.bin\\0' >l; { printf 'b.bin\\0'; cat long0; } | $C -0 -o out --files-from - "
            "--files-from l",
            1,
            "dravik-convert: Cannot read the list of inputs from standard input. Entry 2 is longer than 4096 "
            "bytes.\n",
            "a.jpg b.jpg" },
        { "an entry of exactly 4096 bytes is a name",
            "mkdir out; head -c 4096 long0 >l; $C -o out --files-from l --files-from ab", 1,
            "dravik-convert: Cannot open file \"%F/" + Long.substr(0, 4096) + "\". File name too long.\n",
            "a.jpg b.jpg" },
    };
    RunCases(*this, Cases);
}

// Standard input is read once: "-" and a list that is standard input under
// another name cannot go together.
TEST_F(ListEdges, StandardInputIsOneThing)
{
    const std::string Twice = std::string("dravik-convert: '/dev/stdin' is standard input, which can be read only "
                                          "once.\n")
        + TwiceUsage;
    const std::vector<TCase> Cases = {
        { "/dev/stdin and -", "printf 'a.bin\\n' | $C -o out --files-from /dev/stdin -", 2, Twice, "(none)" },
        { "- and /dev/stdin", "printf 'a.bin\\n' | $C -o out --files-from - --files-from /dev/stdin", 2, Twice,
            "(none)" },
        { "/dev/fd/0 and -", "printf 'a.bin\\n' | $C -o out --files-from /dev/fd/0 a.bin -", 2,
            std::string("dravik-convert: '/dev/fd/0' is standard input, which can be read only once.\n") + TwiceUsage,
            "(none)" },
        { "/dev/stdin alone", "mkdir out; printf 'a.bin\\n' | $C -o out --files-from /dev/stdin b.bin", 0, "",
            "a.jpg b.jpg" },
        { "a file on standard input, named and read", "mkdir out; $C -o out --files-from /dev/stdin - <ab", 0, "",
            "a.jpg b.jpg stdin.jpg" },
    };
    RunCases(*this, Cases);
}

// A list on a pipe starts converting as soon as an entry arrives: the
// writer sends its second name only once the first picture is saved.
TEST_F(ListEdges, AListOnAPipeStartsAtOnce)
{
    const char* Writer = "{ printf 'a.bin\\n'; until [ -e out/a.jpg ]; do sleep 0.02; done; printf 'b.bin\\n'; }";
    for (const std::string& Script : {
             std::string("mkfifo p; ") + Writer + " >p & timeout 120 $C -o out --files-from p",
             std::string(Writer) + " | timeout 120 $C -o out --files-from -",
             std::string(Writer) + " | timeout 120 $C -j 1 -o out c.bin --files-from -",
         }) {
        SCOPED_TRACE(Script);
        fs::remove_all(File("out"));
        fs::create_directory(File("out"));
        fs::remove(File("p"));
        const TProgramResult Result = Sh(Script);
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        EXPECT_EQ(Result.Err, "");
    }
}

// A low limit of open files makes the batch slower, never failing: the lists
// hold no descriptor the conversions need.
TEST_F(ListEdges, ListsCountInTheDescriptors)
{
    std::string Names;
    for (int Index = 0; Index < 150; ++Index) {
        const std::string Name = "m" + std::to_string(Index) + ".bin";
        WriteBytes(File(Name), RandomBytes(60 + static_cast<size_t>(Index), static_cast<uint32_t>(Index)));
        Names += Name + "\n";
    }
    WriteBytes(File("many"), TBytes(Names.begin(), Names.end()));
    // Descriptors beyond those the converter inherits: three are what one
    // conversion needs, its input, its output and the output's folder
    // (ulimit -n 6 in a plain shell). The sanitizers open descriptors of
    // their own: UBSan's check of a class's dynamic type opens a pipe.
#if defined(__SANITIZE_ADDRESS__)
    const char* const Spares[] = { "5", "6", "9" };
#else
    const char* const Spares[] = { "3", "4", "6", "9" };
#endif
    for (const char* Spare : Spares) {
        SCOPED_TRACE(Spare);
        fs::remove_all(File("out"));
        const TProgramResult Result = Sh(std::string("mkdir out; ulimit -n $(($(ls /proc/$$/fd | wc -l) - 1 + ") + Spare
            + ")); $C -o out --files-from many --files-from ab c.bin");
        EXPECT_EQ(Result.Err.find("Too many open files"), std::string::npos) << Result.Err;
        EXPECT_EQ(NamesIn(Folder.Path() / "out").size(), 153u);
    }
    EXPECT_EQ(ReadBytes(File("out/m77.jpg")), Picture("m77.bin"));
}

// --out-dir makes its folder and those above it, as mkdir -p does, with the
// caller's umask; what cannot be made is said once, and nothing converted.
TEST_F(ListEdges, TheOutputFolderIsMade)
{
    const std::vector<TCase> Cases = {
        { "a new folder", "umask 022; $C -o out a.bin && stat -c %a out >&2", 0, "755\n", "a.jpg" },
        { "folders above it, the umask kept",
            "umask 027; $C -o out/deep/er/ a.bin b.bin && stat -c %a out out/deep out/deep/er >&2 && mv "
            "out/deep/er/* out && rm -r out/deep",
            0, "750\n750\n750\n", "a.jpg b.jpg" },
        { "an existing folder, spelled oddly", "mkdir out; $C -o ./out//. a.bin", 0, "", "a.jpg" },
        { "a file in the way", "$C -o ab a.bin b.bin", 1,
            "dravik-convert: Cannot create folder \"%F/ab\". It is not a folder.\n", "(none)" },
        { "a file above it", "$C -o ab/out a.bin", 1,
            "dravik-convert: Cannot create folder \"%F/ab/out\". Not a directory.\n", "(none)" },
    };
    RunCases(*this, Cases);
}

// As root, a folder is not made through another user's link in a shared
// sticky folder, the way a picture is not written through one.
TEST_F(ListEdges, NoFolderIsMadeThroughAStrangersLink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(::chmod(Folder.Path().c_str(), 0755), 0);
    const TProgramResult Made = Sh("mkdir vault shared && chmod 1777 shared && setpriv --reuid=65534 "
                                   "--regid=65534 --clear-groups ln -s ../vault shared/pics");
    if (Made.ExitCode != 0)
        GTEST_SKIP() << "cannot act as another user here: " << Made.Err;
    const TProgramResult Result = Sh("$C -o shared/pics/new a.bin");
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Err,
        "dravik-convert: Cannot create folder \"" + File("shared/pics/new")
            + "\". It is a symbolic link of another user in a shared folder.\n");
    EXPECT_TRUE(NamesIn(Folder.Path() / "vault").empty());
}

// Bidirectional controls and other invisible format characters in names are
// escaped as control characters are, so that no message is reordered.
TEST_F(ListEdges, NamesCannotReorderAMessage)
{
    const std::pair<std::string, std::string> Cases[] = {
        { "evil\u202Egpj.bin", "evil\\342\\200\\256gpj.bin" },
        { "\u2067right\u2069.bin", "\\342\\201\\247right\\342\\201\\251.bin" },
        { "zero\u200Dwidth\uFEFF.bin", "zero\\342\\200\\215width\\357\\273\\277.bin" },
    };
    for (const auto& [Name, Shown] : Cases) {
        SCOPED_TRACE(Shown);
        const TProgramResult Result = RunProgram(Program, { "-o", "out", Name }, Folder.Path().string());
        EXPECT_EQ(Result.ExitCode, 1);
        EXPECT_EQ(Result.Err, "dravik-convert: Cannot open file \"" + File(Shown) + "\". No such file or directory.\n");
    }
}

// Under a limit of memory a batch runs fewer files at once and converts all
// that one at a time converts, never hanging; every lack of memory reads as
// such, the input named by its full path.
TEST_F(ListEdges, AMemoryLimitMakesTheBatchRunFewer)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#else
    std::string Inputs;
    for (int Index = 0; Index < 12; ++Index) {
        bool Sized = false;
        MakeSparseFile(File("f" + std::to_string(Index) + ".bin"), 20'000'000 + Index, Sized);
        Inputs += " f" + std::to_string(Index) + ".bin";
    }
    for (const char* Limit : { "60000", "90000" }) {
        for (int Run = 0; Run < 6; ++Run) {
            SCOPED_TRACE(std::string(Limit) + " run " + std::to_string(Run));
            fs::remove_all(File("out"));
            const TProgramResult Result
                = Sh(std::string("ulimit -v ") + Limit + "; timeout 120 $C -j 15 -o out" + Inputs);
            EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
            EXPECT_EQ(NamesIn(Folder.Path() / "out").size(), 12u) << Result.Err;
        }
    }
    EXPECT_EQ(ReadBytes(File("out/f7.jpg")), Picture("f7.bin"));
    if (!AddressSpaceLimitsApply())
        GTEST_SKIP() << "this system does not apply ulimit -v (qemu-user does not): no file can run short of memory";
    const std::string Short = "dravik-convert: Cannot convert file \"" + File("f3.bin") + "\". Out of memory.\n";
    int Failed = 0;
    for (int Limit = 8000; Limit <= 40000; Limit += 4000)
        for (const char* Options : { "-j 1", "", "-j 1 --format png", "--format png" }) {
            SCOPED_TRACE(std::to_string(Limit) + " " + Options);
            const TProgramResult Result
                = Sh("ulimit -v " + std::to_string(Limit) + "; $C " + Options + " f3.bin " + File("pic.out"));
            if (Result.ExitCode == 127)
                continue; // too little to start at all
            EXPECT_TRUE(Result.ExitCode == 0 || Result.Err == Short) << Result.Err;
            Failed += Result.ExitCode != 0;
        }
    EXPECT_GT(Failed, 0);
#endif
}
