// dravik-convert at its edges, run from a shell as a user would: names that
// lead back to the input, standard streams, signals, limits of file size,
// memory and descriptors, closed standard descriptors, control characters in
// names, inputs that change while they are read.

#include "ChildProcess.h"
#include "EdgesShell.h"

#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace EdgesShell;
namespace fs = std::filesystem;

namespace {

TBytes Joined(const std::string& Prefix, TBytes Bytes)
{
    Bytes.insert(Bytes.begin(), Prefix.begin(), Prefix.end());
    return Bytes;
}

// Starts the converter with every signal at its default, as a shell's
// foreground command has it, sends it Interrupt once it writes into out/,
// and returns its wait status.
int SpawnAndInterrupt(const std::vector<std::string>& Arguments, const std::string& Folder, int Interrupt)
{
    TChild Child;
    Child.DefaultSignals().NullStreams().InFolder(Folder).Exec(Program, Arguments);
    // The signal comes once the converter has outputs open.
    const fs::path Handles = "/proc/" + std::to_string(Child.Id()) + "/fd";
    for (bool Writing = false; !Writing;) {
        std::error_code Error;
        for (const auto& Entry : fs::directory_iterator(Handles, Error))
            Writing = Writing || fs::read_symlink(Entry.path(), Error).string().find("/out") != std::string::npos;
        if (Error)
            break;
    }
    ::kill(Child.Id(), Interrupt);
    return Child.Wait();
}

} // namespace

// A target that is the input itself, under whatever name, is refused; the
// input stays whole and a batch goes on.
TEST_F(Edges, TheInputIsNeverItsOwnTarget)
{
    const TBytes Input = ReadBytes(File("in.bin"));
    const char* Refused = "dravik-convert: Cannot create file \"%F/%N\". It is the input file.\n";
    const struct {
        const char* Name;
        const char* Script;
        const char* Shown;
        int ExitCode;
    } Cases[] = {
        { "same name", "$C in.bin in.bin", "in.bin", 1 },
        { "other spelling", "mkdir -p sub && $C in.bin sub/../in.bin", "in.bin", 1 },
        { "symbolic link", "ln -sf in.bin link.jpg && $C in.bin link.jpg", "link.jpg", 1 },
        { "hard link", "ln -f in.bin hard.jpg && $C in.bin hard.jpg", "hard.jpg", 1 },
        { "out-dir", "cp in.bin pic.jpg && $C -o . pic.jpg && cmp pic.jpg in.bin", "pic.jpg", 1 },
        { "standard output", "$C in.bin - >>in.bin", nullptr, 1 },
        { "standard input", "$C - in.bin <in.bin", "in.bin", 1 },
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TProgramResult Result = Sh(Case.Script);
        EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Err;
        if (Case.Shown) {
            std::string Expected = WithFolder(Refused, Folder.Path().string());
            Expected.replace(Expected.find("%N"), 2, Case.Shown);
            EXPECT_EQ(Result.Err, Expected);
        } else {
            EXPECT_NE(Result.Err.find("It is the input file."), std::string::npos) << Result.Err;
        }
        EXPECT_EQ(ReadBytes(File("in.bin")), Input);
        EXPECT_TRUE(Leftovers().empty());
    }
    // A batch refuses the one conversion and goes on with the next.
    WriteBytes(File("pic.jpg"), Input);
    const TProgramResult Batch = Sh("$C -o . pic.jpg other.bin");
    EXPECT_EQ(Batch.ExitCode, 1);
    EXPECT_EQ(Lines(Batch.Err).size(), 1u) << Batch.Err;
    EXPECT_EQ(ReadBytes(File("pic.jpg")), Input);
    EXPECT_EQ(ReadBytes(File("other.jpg")), Picture("other.bin"));
}

// "-" and the names of standard streams: read and written where they are,
// never replaced by a rename, whatever they are.
TEST_F(Edges, StandardStreams)
{
    const auto Holds = [](const char* Name, const char* Prefix, const char* Input) {
        return
            [=](const Edges& Run) { EXPECT_EQ(ReadBytes(Run.File(Name)), Joined(Prefix, Run.Picture(Input))) << Name; };
    };
    const TShellCase Cases[] = {
        { "appended to through /dev/stdout", "echo prefix >app.txt; $C in.bin /dev/stdout >>app.txt", 0, "",
            Holds("app.txt", "prefix\n", "in.bin") },
        { "appended to through /dev/fd/3", "echo prefix >app.txt; $C in.bin /dev/fd/3 3>>app.txt", 0, "",
            Holds("app.txt", "prefix\n", "in.bin") },
        { "- into a file", "$C in.bin - >out.jpg", 0, "", Holds("out.jpg", "", "in.bin") },
        { "- into a pipe", "$C in.bin - | cat >out.jpg", 0, "", Holds("out.jpg", "", "in.bin") },
        { "/dev/stdout into a pipe", "$C in.bin /dev/stdout | cat >out.jpg", 0, "", Holds("out.jpg", "", "in.bin") },
        { "- from a file", "$C - out.jpg <in.bin", 0, "", Holds("out.jpg", "", "in.bin") },
        { "- from a pipe", "cat in.bin | $C - out.jpg", 0, "", Holds("out.jpg", "", "in.bin") },
        { "- to -", "cat in.bin | $C - - | cat >out.jpg", 0, "", Holds("out.jpg", "", "in.bin") },
        { "- from an empty pipe", "printf '' | $C - out.jpg", 0, "", Holds("out.jpg", "", "empty") },
        { "- in a batch", "mkdir pics && cat other.bin | $C -o pics in.bin -", 0, "",
            [](const Edges& Run) {
                EXPECT_EQ(ReadBytes(Run.File("pics/in.jpg")), Run.Picture("in.bin"));
                EXPECT_EQ(ReadBytes(Run.File("pics/stdin.jpg")), Run.Picture("other.bin"));
            } },
        { "- twice in a batch", "mkdir pics && $C -o pics - in.bin - </dev/null", 2,
            "dravik-convert: '-' can stand for standard input only once.\n"
            "Usage: dravik-convert [OPTION]... [--] INPUT OUTPUT\n"
            "  or:  dravik-convert [OPTION]... --out-dir DIR [--] INPUT...\n"
            "Try 'dravik-convert --help' for more information.\n",
            [](const Edges& Run) { EXPECT_TRUE(NamesIn(Run.Folder.Path() / "pics").empty()); } },
        { "- as a device", "$C - out.jpg </dev/zero", 1,
            "dravik-convert: Cannot open file \"standard input\". It is a device, not a regular file.\n",
            [](const Edges& Run) { EXPECT_FALSE(fs::exists(Run.File("out.jpg"))); } },
        { "a file named - after --", "cp in.bin ./- && $C -- ./- out.jpg", 0, "", Holds("out.jpg", "", "in.bin") },
    };
    WriteBytes(File("empty"), {});
    for (const TShellCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TProgramResult Result = Sh(Case.Script);
        EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Err;
        EXPECT_EQ(Result.Err, WithFolder(Case.Err, Folder.Path().string()));
        Case.Check(*this);
        EXPECT_TRUE(Leftovers().empty());
        EXPECT_FALSE(fs::exists(File("-")) && !std::string(Case.Name).starts_with("a file named"));
        for (const char* Name : { "app.txt", "out.jpg", "-" })
            fs::remove(File(Name));
        fs::remove_all(File("pics"));
    }
}

// Like compressors, the converter writes no picture to a terminal.
TEST_F(Edges, NoPictureOnATerminal)
{
    int Master = -1;
    int Slave = -1;
    if (::openpty(&Master, &Slave, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no terminal to be had";
    const std::string Terminal = ::ttyname(Slave);
    for (const std::string& Output : { std::string("-"), Terminal }) {
        SCOPED_TRACE(Output);
        const std::string Script = "$C in.bin " + Output + " >" + Terminal;
        const TProgramResult Result = Sh(Script);
        EXPECT_EQ(Result.ExitCode, 1);
        EXPECT_NE(Result.Err.find("It is a terminal."), std::string::npos) << Result.Err;
        EXPECT_EQ(Lines(Result.Err).size(), 1u) << Result.Err;
    }
    ::close(Master);
    ::close(Slave);
}

// A signal in the middle of a batch ends the program as that signal does,
// and no temporary is left; a target is old or new, never torn.
TEST_F(Edges, SignalsLeaveNoTemporaries)
{
    fs::create_directory(File("out"));
    std::vector<std::string> Arguments = { "-j", "4", "-o", "out" };
    for (int Index = 0; Index < 40; ++Index) {
        const std::string Name = "f" + std::to_string(Index) + ".bin";
        bool Sized = false;
        MakeSparseFile(File(Name), 20'000'000, Sized);
        WriteBytes(File("out/f" + std::to_string(Index) + ".jpg"), { 'o', 'l', 'd' });
        Arguments.push_back(Name);
    }
    const TBytes New = Picture("f0.bin");
    for (const int Signal : { SIGINT, SIGTERM, SIGHUP, SIGPIPE }) {
        SCOPED_TRACE(Signal);
        const int Status = SpawnAndInterrupt(Arguments, Folder.Path().string(), Signal);
        EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Signal) << Status;
        EXPECT_TRUE(Leftovers("out").empty());
        for (int Index = 0; Index < 40; ++Index) {
            const TBytes Written = ReadBytes(File("out/f" + std::to_string(Index) + ".jpg"));
            EXPECT_TRUE(Written == (TBytes { 'o', 'l', 'd' }) || Written == New) << Index;
        }
    }
    // A reader that goes away: the broken pipe ends the program quietly.
    std::string Inputs;
    for (size_t Index = 4; Index < Arguments.size(); ++Index)
        Inputs += " " + Arguments[Index];
    const TProgramResult Piped = Sh("$C -v -j 2 -o out" + Inputs + " | head -c 1 >/dev/null");
    EXPECT_EQ(Piped.Err, "");
    EXPECT_TRUE(Leftovers("out").empty());
}

// Past a file size limit the write fails with a message; nothing is left
// and the old target stays.
TEST_F(Edges, AFileSizeLimitIsAWriteError)
{
    WriteBytes(File("big.bin"), RandomBytes(3'000'000, 7));
    WriteBytes(File("out.jpg"), { 'o', 'l', 'd' });
    const TProgramResult Result = Sh("ulimit -f 8; $C big.bin out.jpg");
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Err,
        "dravik-convert: " + DisplayText(FileErrorMessage(WriteErrorFormat, File("out.jpg"), SystemReason(EFBIG)))
            + "\n");
    EXPECT_TRUE(ReadBytes(File("out.jpg")) == (TBytes { 'o', 'l', 'd' }));
    EXPECT_TRUE(Leftovers().empty());
}

// With little memory every failure is its file's error line; nothing
// escapes, nothing is left, and the batch goes on.
TEST_F(Edges, LittleMemoryFailsFilesNotTheBatch)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#else
    fs::create_directory(File("out"));
    std::string Inputs;
    for (int Index = 0; Index < 12; ++Index) {
        const std::string Name = "f" + std::to_string(Index) + ".bin";
        bool Sized = false;
        MakeSparseFile(File(Name), 30'000'000 + Index, Sized);
        Inputs += " " + Name;
    }
    for (const int Limit : { 100'000, 150'000, 250'000 }) {
        SCOPED_TRACE(Limit);
        fs::remove_all(File("out"));
        fs::create_directory(File("out"));
        const TProgramResult Result = Sh("ulimit -v " + std::to_string(Limit) + "; $C -j 12 -o out" + Inputs);
        EXPECT_TRUE(Result.ExitCode == 0 || Result.ExitCode == 1) << Result.ExitCode << Result.Err;
        for (const std::string& Line : Lines(Result.Err))
            EXPECT_EQ(Line.rfind("dravik-convert: ", 0), 0u) << Line;
        EXPECT_EQ(Result.Err.find("terminate"), std::string::npos);
        EXPECT_TRUE(Leftovers("out").empty());
        size_t Saved = 0;
        for (const std::string& Name : NamesIn(Folder.Path() / "out"))
            Saved += Name.ends_with(".jpg");
        EXPECT_EQ(Saved + Lines(Result.Err).size(), 12u) << Result.Err;
    }
#endif
}

// Descriptors stay few whatever the batch: a low limit slows the batch down
// but fails no file, new outputs or replaced ones.
TEST_F(Edges, ALowDescriptorLimitFailsNoFile)
{
    fs::create_directory(File("out"));
    std::string Inputs;
    for (int Index = 0; Index < 150; ++Index) {
        const std::string Name = "f" + std::to_string(Index) + ".bin";
        WriteBytes(File(Name), RandomBytes(3000 + static_cast<size_t>(Index), static_cast<uint32_t>(Index)));
        Inputs += " " + Name;
    }
    for (const char* Limit : { "24", "64" }) {
        for (const bool Replacing : { false, true }) {
            SCOPED_TRACE(std::string(Limit) + (Replacing ? " replacing" : " new"));
            if (!Replacing)
                fs::remove_all(File("out")), fs::create_directory(File("out"));
            const TProgramResult Result = Sh(std::string("ulimit -n ") + Limit + "; $C -j 8 -o out" + Inputs);
            EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
            EXPECT_EQ(Result.Err, "");
            EXPECT_EQ(NamesIn(Folder.Path() / "out").size(), 150u);
        }
    }
    EXPECT_EQ(ReadBytes(File("out/f77.jpg")), Picture("f77.bin"));
}

// With standard error or output closed, no message lands in a picture.
TEST_F(Edges, ClosedStandardDescriptors)
{
    fs::create_directory(File("out"));
    std::string Inputs;
    for (int Index = 0; Index < 8; ++Index) {
        WriteBytes(File("f" + std::to_string(Index) + ".bin"), RandomBytes(5000, static_cast<uint32_t>(Index)));
        Inputs += " f" + std::to_string(Index) + ".bin missing" + std::to_string(Index) + ".bin";
    }
    for (const char* Closing : { "2>&-", ">&-", "<&- >&- 2>&-" }) {
        SCOPED_TRACE(Closing);
        fs::remove_all(File("out"));
        fs::create_directory(File("out"));
        const TProgramResult Result = Sh("$C -v -j 8 -o out" + Inputs + " " + Closing + "; echo $? >status");
        EXPECT_EQ(Text(ReadBytes(File("status"))), "1\n");
        for (int Index = 0; Index < 8; ++Index)
            EXPECT_EQ(ReadBytes(File("out/f" + std::to_string(Index) + ".jpg")),
                Picture("f" + std::to_string(Index) + ".bin"));
        EXPECT_EQ(NamesIn(Folder.Path() / "out").size(), 8u);
    }
}

// Control characters in names are shown escaped: each message stays one
// line and never drives the terminal.
TEST_F(Edges, ControlCharactersInNamesAreEscaped)
{
    const std::pair<std::string, std::string> Cases[] = {
        { "new\nline.bin", "new\\nline.bin" },
        { "back\rover.bin", "back\\rover.bin" },
        { "\033[31mred.bin", "\\033[31mred.bin" },
        { "tab\tbell\a.bin", "tab\\tbell\\a.bin" },
    };
    std::vector<std::string> Arguments = { "-v", "-o", Folder.Path().string() };
    for (const auto& [Name, Shown] : Cases) {
        WriteBytes(File(Name), RandomBytes(3000, 3));
        Arguments.push_back(File(Name));
        Arguments.push_back(File("missing " + Name));
    }
    const TProgramResult Result = RunProgram(Program, Arguments);
    EXPECT_EQ(Result.ExitCode, 1);
    const std::vector<std::string> Errors = Lines(Result.Err);
    const std::vector<std::string> Printed = Lines(WithoutThreadsLine(Result.Out));
    ASSERT_EQ(Errors.size(), 4u) << Result.Err;
    ASSERT_EQ(Printed.size(), 4u) << Result.Out;
    for (size_t Index = 0; Index < 4; ++Index) {
        const auto& [Name, Shown] = Cases[Index];
        EXPECT_EQ(Errors[Index],
            "dravik-convert: Cannot open file \"" + File("missing " + Shown) + "\". No such file or directory.");
        EXPECT_NE(Printed[Index].find(Shown), std::string::npos) << Printed[Index];
        for (const std::string& Line : { Errors[Index], Printed[Index] })
            for (const char Byte : Line)
                EXPECT_GE(static_cast<unsigned char>(Byte), 0x20) << Line;
    }
    const TProgramResult Usage = RunProgram(Program, { "--bad\033[2J", "x" });
    EXPECT_EQ(Lines(Usage.Err)[0], "dravik-convert: unknown option '--bad\\033[2J'");
}

// An input that changes while it is read fails with a clear message and
// leaves its target as it was: one that grows, and one rewritten in place
// whose modification time is put back, which only its change time shows.
TEST_F(Edges, AnInputChangedWhileReadFails)
{
    const std::string Big = File("big.bin");
    bool Sized = false;
    ASSERT_NO_FATAL_FAILURE(MakeSparseFile(Big, 1'000'000'000, Sized));
    if (!Sized)
        GTEST_SKIP() << "this file system holds no sparse file that large";
    const std::pair<const char*, const char*> Changes[] = {
        { "appended", "printf x >>big.bin" },
        { "rewritten, its times put back",
            "printf x | dd of=big.bin bs=1 seek=5 conv=notrunc status=none; touch -r ref big.bin" },
    };
    for (const auto& [Name, Change] : Changes) {
        SCOPED_TRACE(Name);
        WriteBytes(File("out.jpg"), { 'o', 'l', 'd' });
        // Once the converter has the input open, the file is changed.
        const TProgramResult Result
            = Sh(std::string("touch -r big.bin ref; $C -j 1 big.bin out.jpg & P=$!; "
                             "until ls -l /proc/$P/fd 2>/dev/null | grep -q big.bin; do :; done; ")
                + Change + "; wait $P");
        EXPECT_EQ(Result.ExitCode, 1);
        EXPECT_EQ(
            Result.Err, "dravik-convert: Cannot read file \"" + Big + "\". The file changed while it was read.\n");
        EXPECT_TRUE(ReadBytes(File("out.jpg")) == (TBytes { 'o', 'l', 'd' }));
        EXPECT_TRUE(Leftovers().empty());
    }
}

// Converters share their inputs and take no lock: a lock any reader of the
// file holds, shared or exclusive, holds no conversion up.
TEST_F(Edges, ConvertersShareInputs)
{
    for (const int Held : { LOCK_SH, LOCK_EX }) {
        SCOPED_TRACE(Held);
        const int Holder = ::open(File("in.bin").c_str(), O_RDONLY);
        ASSERT_EQ(::flock(Holder, Held), 0);
        const TProgramResult Result = Sh("$C in.bin out.jpg");
        ::close(Holder);
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        EXPECT_EQ(ReadBytes(File("out.jpg")), Picture("in.bin"));
    }
    // Two batches over the same inputs at once.
    std::string Inputs;
    for (int Index = 0; Index < 20; ++Index) {
        WriteBytes(File("s" + std::to_string(Index) + ".bin"), RandomBytes(200'000, static_cast<uint32_t>(Index)));
        Inputs += " s" + std::to_string(Index) + ".bin";
    }
    const TProgramResult Both
        = Sh("mkdir a b; $C -o a" + Inputs + " & $C -o b" + Inputs + "; B=$?; wait $!; echo $? $B");
    EXPECT_EQ(Both.Out, "0 0\n") << Both.Err;
    EXPECT_EQ(Both.Err, "");
    EXPECT_EQ(ReadBytes(File("a/s7.jpg")), Picture("s7.bin"));
    EXPECT_EQ(ReadBytes(File("b/s7.jpg")), Picture("s7.bin"));
}

// Names the file system takes, permissions and links, through the program.
TEST_F(Edges, NamesModesAndLinks)
{
    const std::string Long(255, 'L');
    EXPECT_EQ(Sh("$C in.bin " + Long).ExitCode, 0);
    EXPECT_EQ(ReadBytes(File(Long)), Picture("in.bin"));
    EXPECT_EQ(
        Sh("cp other.bin " + Long.substr(0, 251) + ".bin && $C -o . " + Long.substr(0, 251) + ".bin").ExitCode, 0);
    EXPECT_EQ(ReadBytes(File(Long.substr(0, 251) + ".jpg")), Picture("other.bin"));

    WriteBytes(File("tool.jpg"), { 'o', 'l', 'd' });
    ASSERT_EQ(::chmod(File("tool.jpg").c_str(), 06755), 0);
    EXPECT_EQ(Sh("$C in.bin tool.jpg").ExitCode, 0);
    struct stat Status = {};
    ASSERT_EQ(::stat(File("tool.jpg").c_str(), &Status), 0);
    EXPECT_EQ(Status.st_mode & 07777, 0755u);
    EXPECT_TRUE(Leftovers().empty());
}
