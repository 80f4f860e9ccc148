// dravik-convert and the files it must not lose, from a shell: -n against a
// file that appears while the picture is made, the lines of standard output
// against a picture written in their place, a name two inputs share on a
// second run, FIFOs as targets, and one pipe named twice.

#include "EdgesShell.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace EdgesShell;
namespace fs = std::filesystem;

namespace {

void RunCases(Edges& Run, const TShellCase* First, const TShellCase* Last)
{
    for (const TShellCase* Case = First; Case != Last; ++Case) {
        SCOPED_TRACE(Case->Name);
        fs::create_directories(Run.File("pics"));
        const TProgramResult Result = Run.Sh(Case->Script);
        EXPECT_EQ(Result.ExitCode, Case->ExitCode) << Result.Err;
        EXPECT_EQ(Result.Err, WithFolder(Case->Err, Run.Folder.Path().string()));
        Case->Check(Run);
        EXPECT_TRUE(Run.Leftovers().empty());
        EXPECT_TRUE(Run.Leftovers("pics").empty());
        for (const char* Name : { "out.jpg", "lines", "got.jpg", "ref.jpg", "f" })
            fs::remove(Run.File(Name));
        fs::remove_all(Run.File("pics"));
    }
}

const auto Precious = [](const char* Name) {
    return [=](const Edges& Run) { EXPECT_EQ(Text(ReadBytes(Run.File(Name))), "PRECIOUS\n") << Name; };
};

// The input's first bytes, a pause in which the target appears, the rest.
constexpr const char* Slowly = "(head -c 3000 in.bin; sleep 1; tail -c +3001 in.bin) | ";

} // namespace

// With -n, a target that appears while the picture is made is left alone,
// silently, as one that was there at the start: the picture takes the name
// only while nobody has it.
TEST_F(Edges, SkipExistingKeepsATargetThatAppearsMeanwhile)
{
    const std::string Appear = " & sleep 0.5; echo PRECIOUS >";
    const std::string Single = Slowly + std::string("$C -n - out.jpg") + Appear + "out.jpg; wait $!";
    const std::string Batch = Slowly + std::string("$C -n -o pics -") + Appear + "pics/stdin.jpg; wait $!";
    const std::string Info
        = Slowly + std::string("$C --info -n --picture out.jpg - >lines") + Appear + "out.jpg; wait $!";
    const TShellCase Cases[] = {
        { "one file", Single.c_str(), 0, "", Precious("out.jpg") },
        { "a batch", Batch.c_str(), 0, "", Precious("pics/stdin.jpg") },
        { "--info --picture", Info.c_str(), 0, "",
            [](const Edges& Run) {
                Precious("out.jpg")(Run);
                // Its record says it was left alone.
                EXPECT_EQ(Text(ReadBytes(Run.File("lines"))),
                    "{\"name\":\"-\",\"status\":\"skipped\",\"output\":\"out.jpg\"}\n");
            } },
        { "there from the start", "echo PRECIOUS >out.jpg; $C -n in.bin out.jpg", 0, "", Precious("out.jpg") },
        { "a new name is written", "$C -n in.bin out.jpg", 0, "",
            [](const Edges& Run) { EXPECT_EQ(ReadBytes(Run.File("out.jpg")), Run.Picture("in.bin")); } },
    };
    RunCases(*this, std::begin(Cases), std::end(Cases));
}

// A picture never takes the place of the lines written to standard output
// (--info's, -v's), whatever name or link leads there; the refused input's
// record comes first among --info's lines.
TEST_F(Edges, NoPictureReplacesTheStandardOutput)
{
    const auto LinesOf = [](const char* Name, const char* Start) {
        return [=](const Edges& Run) {
            const std::string Lines = WithoutThreadsLine(Text(ReadBytes(Run.File(Name))));
            EXPECT_EQ(Lines.rfind(Start, 0), 0u) << Lines;
            EXPECT_EQ(ReadBytes(Run.File("pics/other.jpg")), Run.Picture("other.bin"));
        };
    };
    const char* Refused = "dravik-convert: Cannot create file \"%F/pics/in.jpg\". It is the standard output.\n";
    const TShellCase Cases[] = {
        { "--info", "$C --info -o pics in.bin other.bin >pics/in.jpg", 1, Refused,
            LinesOf("pics/in.jpg", "{\"name\":\"in.bin\",\"status\":\"failed\"") },
        { "-v", "$C -v -o pics in.bin other.bin >pics/in.jpg", 1, Refused,
            LinesOf("pics/in.jpg", "other.bin: 20000 bytes") },
        { "a link", "ln -s ../lines pics/in.jpg; $C --info -o pics in.bin other.bin >lines", 1, Refused,
            LinesOf("lines", "{\"name\":\"in.bin\",\"status\":\"failed\"") },
        { "/proc/self/fd/1", "ln -s /proc/self/fd/1 pics/in.jpg; $C --info -o pics in.bin other.bin >lines", 1, Refused,
            LinesOf("lines", "{\"name\":\"in.bin\",\"status\":\"failed\"") },
    };
    RunCases(*this, std::begin(Cases), std::end(Cases));
}

// Two inputs that map to one name: the second is refused on every run, also
// when -n leaves the first one's picture alone.
TEST_F(Edges, TwoInputsOfOneNameAreRefusedOnEveryRun)
{
    const char* Setup = "mkdir -p s1 s2 && cp in.bin s1/x.bin && cp other.bin s2/x.bin && ";
    const std::string Refusal
        = "dravik-convert: Cannot create file \"%F/pics/x.jpg\". Another input of this batch was already saved "
          "under this name.\n";
    const std::string Twice = Refusal + Refusal;
    const auto First = [](const Edges& Run) { EXPECT_EQ(ReadBytes(Run.File("pics/x.jpg")), Run.Picture("in.bin")); };
    const std::string Runs[] = {
        std::string(Setup) + "$C -n -o pics s1/x.bin s2/x.bin; $C -n -o pics s1/x.bin s2/x.bin",
        std::string(Setup) + "$C -o pics s1/x.bin s2/x.bin; $C -o pics s1/x.bin s2/x.bin",
        std::string(Setup) + "$C -o pics s1/x.bin s2/x.bin; $C -n -j 1 -o pics s1/x.bin s2/x.bin",
    };
    const TShellCase Cases[] = {
        { "-n twice", Runs[0].c_str(), 1, Twice.c_str(), First },
        { "without -n", Runs[1].c_str(), 1, Twice.c_str(), First },
        { "-n after a run without", Runs[2].c_str(), 1, Twice.c_str(), First },
    };
    RunCases(*this, std::begin(Cases), std::end(Cases));
}

// A FIFO as a target: -n leaves it alone unopened; without -n it is written
// once it has a reader, and refused without one instead of waiting for good.
TEST_F(Edges, AFifoTargetNeverHoldsTheConverterUp)
{
    const auto StillFifo
        = [](const char* Name) { return [=](const Edges& Run) { EXPECT_TRUE(fs::is_fifo(Run.File(Name))) << Name; }; };
    const TShellCase Cases[] = {
        { "-n", "mkfifo out.jpg; timeout 20 $C -n in.bin out.jpg", 0, "", StillFifo("out.jpg") },
        { "-n in a batch", "mkfifo pics/in.jpg; timeout 20 $C -n -o pics in.bin other.bin", 0, "",
            [&](const Edges& Run) {
                StillFifo("pics/in.jpg")(Run);
                EXPECT_EQ(ReadBytes(Run.File("pics/other.jpg")), Run.Picture("other.bin"));
            } },
        { "nobody reads", "mkfifo out.jpg; timeout 20 $C in.bin out.jpg", 1,
            "dravik-convert: Cannot create file \"%F/out.jpg\". It is a pipe that nobody reads.\n",
            StillFifo("out.jpg") },
        { "nobody reads, in a batch", "mkfifo pics/in.jpg; timeout 20 $C -o pics in.bin other.bin", 1,
            "dravik-convert: Cannot create file \"%F/pics/in.jpg\". It is a pipe that nobody reads.\n",
            [&](const Edges& Run) { EXPECT_EQ(ReadBytes(Run.File("pics/other.jpg")), Run.Picture("other.bin")); } },
        // The reader holds the FIFO open before the converter starts, and
        // reads as many bytes as the picture has.
        { "a reader",
            "$C in.bin ref.jpg; mkfifo f; exec 3<>f; $C in.bin f & head -c $(stat -c %s ref.jpg) <&3 >got.jpg; "
            "wait $!",
            0, "", [](const Edges& Run) { EXPECT_EQ(ReadBytes(Run.File("got.jpg")), Run.Picture("in.bin")); } },
    };
    RunCases(*this, std::begin(Cases), std::end(Cases));
}

// Two inputs that are one pipe would have the second wait for ever for what
// the first read: a usage error, as standard input named twice is.
TEST_F(Edges, OnePipeNamedTwiceIsAUsageError)
{
    const struct {
        const char* Arguments;
        const char* Fault;
    } Cases[] = {
        { "--compare f f", "'f' and 'f' are one pipe" },
        { "--info f ./f", "'f' and './f' are one pipe" },
        { "-o pics f in.bin f", "'f' and 'f' are one pipe" },
        { "--info --files-from f f", "'f' and 'f' are one pipe" },
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Arguments);
        const TProgramResult Result = Sh(std::string("mkfifo f; (head -c 3000 in.bin >f &); timeout 20 $C ")
            + Case.Arguments + "; S=$?; cat f >/dev/null; rm f; exit $S");
        EXPECT_EQ(Result.ExitCode, 2);
        EXPECT_EQ(
            Lines(Result.Err).at(0), "dravik-convert: " + std::string(Case.Fault) + ", which can be read only once.");
    }
}
