/*
 * Runs dravik-convert as a child process and checks its exit status, its two output streams and
 * the files it leaves. Expected pictures are made inside the test from the same input, and most
 * expected open errors by provoking the same failure here and formatting its message as the
 * program does. The statuses are 0 for success, 1 for a failed conversion or write and 2 for a bad
 * command line. Tests that need files work in a temporary folder of their own, so they can run in
 * any order. The terminal test starts the child by hand, because there standard error must be a
 * terminal.
 */
#include "TestSupport.h"

#include "convert/Conversion.h"
#include "export/JpegExport.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestSupport;
namespace fs = std::filesystem;

// Handed to posix_spawn so that the child gets this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace {

// Must be a path and not a bare command name: posix_spawn, used in the terminal test, does not
// search PATH.
const std::string Program = DRAVIK_CONVERT;

// Arguments with relative file names need WorkingFolder, since the test's files lie in its
// temporary folder.
TProgramResult RunConverter(const std::vector<std::string>& Arguments, const std::string& WorkingFolder = "")
{
    return RunProgram(Program, Arguments, WorkingFolder);
}

// What the window's Save writes after opening FileName.
TBytes EngineJpeg(const std::string& FileName) { return JpegOf(MosaicOf(FileName)); }

// The line the program prints for an error: the error box's text.
std::string ErrorLine(const std::string& Message) { return "dravik-convert: " + DisplayText(Message) + "\n"; }

// Opens the file in this process to get the message the program should show. FileName must be the
// full name, as the program prints it, and the file must still be in the state the program met. If
// it opens after all, "no error" comes back, which matches no error line, so the comparison fails.
std::string OpenMessage(const std::string& FileName)
{
    try {
        TFileStream Stream(FileName);
    } catch (const Exception& Error) {
        return Error.Message();
    }
    return "no error";
}

// The newline at the end of the text adds no empty line: "a\nb\n" gives two lines and an empty
// text none. An empty line in the middle does count, so stray blank lines show up in the size
// checks.
std::vector<std::string> LinesOf(const std::string& Text)
{
    std::vector<std::string> Lines;
    std::istringstream Stream(Text);
    for (std::string Line; std::getline(Stream, Line);)
        Lines.push_back(Line);
    return Lines;
}

} // namespace

TEST(Cli, ConvertsOneFileSilently)
{
    TTempFolder Folder;
    // 300 and 30000 bytes fill squares of 10 x 10 and 100 x 100 pixels exactly at three bytes a
    // pixel; 1, 13 and 123457 are no multiple of three, so their last pixel is incomplete.
    for (const size_t Size :
        { size_t { 0 }, size_t { 1 }, size_t { 13 }, size_t { 300 }, size_t { 30000 }, size_t { 123457 } }) {
        SCOPED_TRACE(Size);
        const TBytes File = RandomBytes(Size, static_cast<uint32_t>(Size) + 3);
        WriteBytes(Folder.File("input.mp3"), File);
        const TProgramResult Result = RunConverter({ Folder.File("input.mp3"), Folder.File("output.jpg") });
        EXPECT_EQ(Result.ExitCode, 0);
        EXPECT_EQ(Result.Out, "");
        EXPECT_EQ(Result.Err, "");
        const TBytes Written = ReadBytes(Folder.File("output.jpg"));
        // Compares with the project's own code run in this process. That alone would miss a
        // mistake both share, so the branch below also compares with a picture encoded from
        // ModelMosaic.
        EXPECT_EQ(Written, EngineJpeg(Folder.File("input.mp3")));
        // An empty input is no error: the status is still 0 and the output has no bytes, so there
        // is no picture to give to Cjpeg.
        if (Size == 0)
            EXPECT_TRUE(Written.empty());
        else
            EXPECT_EQ(Written, Cjpeg(PpmOf(ModelMosaic(File))));
    }
}

TEST(Cli, HelpAndVersion)
{
    for (const char* Option : { "--help", "-h" }) {
        const TProgramResult Help = RunConverter({ Option });
        EXPECT_EQ(Help.ExitCode, 0);
        // rfind with position 0 can match only at the very start, so this checks how the text
        // begins; find would accept the words anywhere.
        EXPECT_EQ(Help.Out.rfind("Usage: dravik-convert", 0), 0u) << Help.Out;
        EXPECT_NE(Help.Out.find("--out-dir"), std::string::npos);
        EXPECT_EQ(Help.Err, "");
    }
    for (const char* Option : { "--version", "-V" }) {
        const TProgramResult Version = RunConverter({ Option });
        EXPECT_EQ(Version.ExitCode, 0);
        EXPECT_EQ(Version.Out.rfind("dravik-convert ", 0), 0u) << Version.Out;
        EXPECT_EQ(LinesOf(Version.Out).size(), 1u);
        EXPECT_EQ(Version.Err, "");
    }
}

// Output that cannot be written is a failure, reported on standard error:
// the help, the version and a verbose conversion with standard output on a
// full device. The conversion itself still saves its picture.
TEST(Cli, UnwritableStandardOutputFails)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    TTempFolder Folder;
    WriteBytes(Folder.File("in.bin"), RandomBytes(3000, 8));
    for (const std::vector<std::string>& Arguments : { std::vector<std::string> { "--help" }, { "--version" },
             { "-v", Folder.File("in.bin"), Folder.File("out.jpg") } }) {
        // After "-c" and the script, sh takes the next word as $0 and the rest as "$@", so Program
        // and its arguments arrive whole without quoting. exec puts the converter in the shell's
        // place, so the status and the messages are its own.
        std::vector<std::string> Shell = { "-c", "exec \"$0\" \"$@\" >/dev/full", Program };
        Shell.insert(Shell.end(), Arguments.begin(), Arguments.end());
        const TProgramResult Result = RunProgram("/bin/sh", Shell);
        EXPECT_EQ(Result.ExitCode, 1) << Arguments[0];
        // Every write to /dev/full fails with ENOSPC, which gives the second sentence of the
        // message.
        EXPECT_EQ(Result.Err, "dravik-convert: Cannot write to standard output. No space left on device.\n")
            << Arguments[0];
    }
    EXPECT_TRUE(fs::exists(Folder.File("out.jpg")));
}

TEST(Cli, UsageErrors)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("in"), { 1, 2, 3 });
    // The input "in" exists, so the words themselves are what is wrong. Among them: no output, one
    // name too many, a file name taken for an option because of its dash, an option without its
    // value, a folder without inputs and an empty folder name.
    const std::vector<std::vector<std::string>> Cases = {
        {},
        { "in" },
        { "in", "out.jpg", "extra.jpg" },
        { "--bogus", "in", "out.jpg" },
        { "-input.bin", "out.jpg" },
        { "--out-dir" },
        { "--out-dir", "pictures" },
        { "--out-dir=", "in" },
    };
    for (const auto& Arguments : Cases) {
        // The brackets show where each word begins and ends: the last case reads "[--out-dir=]
        // [in] ".
        std::string Shown;
        for (const std::string& Word : Arguments)
            Shown += "[" + Word + "] ";
        SCOPED_TRACE(Shown);
        const TProgramResult Result = RunConverter(Arguments, Folder.Path().string());
        EXPECT_EQ(Result.ExitCode, 2);
        EXPECT_EQ(Result.Out, "");
        EXPECT_EQ(Result.Err.rfind("dravik-convert: ", 0), 0u) << Result.Err;
        EXPECT_NE(Result.Err.find("Usage: dravik-convert"), std::string::npos) << Result.Err;
        // Five lines leave room for the error and a short usage note, not for the whole help.
        EXPECT_LE(LinesOf(Result.Err).size(), 5u) << Result.Err;
    }
    // Neither an output nor the folder "pictures" may appear: the command line is refused before
    // anything is created.
    EXPECT_EQ(Folder.Names(), std::vector<std::string> { "in" });
}

// Each failure prints the error box's text and exits with 1; an existing
// output is left whole.
TEST(Cli, FailuresPrintTheErrorBoxText)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("in.mp3"), RandomBytes(3000, 1));
    // A hundred bytes of value 9, which is no JPEG, so a picture written over them could not pass
    // for the old content.
    const TBytes Old(100, 9);
    WriteBytes(Folder.File("old.jpg"), Old);

    const std::string Missing = Folder.File("missing.mp3");
    TProgramResult Result = RunConverter({ Missing, Folder.File("old.jpg") });
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Err, ErrorLine(OpenMessage(Missing)));
    // The check above compares with the message made in this process; this one fixes the wording,
    // so a change that alters both alike is still noticed.
    EXPECT_EQ(Result.Err, "dravik-convert: Cannot open file \"" + Missing + "\". No such file or directory.\n");
    EXPECT_EQ(Result.Out, "");
    EXPECT_EQ(ReadBytes(Folder.File("old.jpg")), Old);

    // The input here is a folder, which exists but cannot be converted.
    Result = RunConverter({ Folder.Path().string(), Folder.File("old.jpg") });
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Err, ErrorLine(OpenMessage(Folder.Path().string())));
    EXPECT_EQ(ReadBytes(Folder.File("old.jpg")), Old);

    // /dev/zero has no end, so it has to be refused on opening; a program that tried to read it to
    // the end would never finish.
    Result = RunConverter({ "/dev/zero", Folder.File("old.jpg") });
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Err, ErrorLine(OpenMessage("/dev/zero")));

    // For a single output the missing folders above it are not made, so creating the file fails
    // with ENOENT. The folder of --out-dir is treated otherwise: the batch test below has it made.
    const std::string Unreachable = Folder.File("no/such/folder/out.jpg");
    Result = RunConverter({ Folder.File("in.mp3"), Unreachable });
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Err, ErrorLine(FileErrorMessage(CreateErrorFormat, Unreachable, SystemReason(ENOENT))));

    // Relative names are shown in full.
    Result = RunConverter({ "missing.mp3", "out.jpg" }, Folder.Path().string());
    EXPECT_EQ(Result.Err, ErrorLine(OpenMessage(Missing)));
    // Checked after all the failures above, so none of them may leave an out.jpg or a temporary
    // file behind.
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "in.mp3", "old.jpg" }));
}

TEST(Cli, TooManyPixelsIsRefused)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("huge.bin");
    bool Sized = false;
    // A failed ASSERT inside a helper leaves only the helper; this wrapper stops the test as well.
    // Sized separately tells whether the file system took the length, and if not the test is
    // skipped, not failed.
    ASSERT_NO_FATAL_FAILURE(MakeSparseFile(Name, MaxInputSize + 1, Sized));
    if (!Sized)
        GTEST_SKIP() << "this file system holds no sparse file that large";
    const TProgramResult Result = RunConverter({ Name, Folder.File("out.jpg") });
    EXPECT_EQ(Result.ExitCode, 1);
    // The limit is written out here, not taken from MaxInputSize, so changing the constant fails
    // this test until the text is changed too. 6442450941 is 3 x 2147483647.
    EXPECT_EQ(Result.Err,
        ErrorLine(FileErrorMessage(
            ConvertErrorFormat, Name, "The file is too large to convert: the limit is 6442450941 bytes")));
    EXPECT_FALSE(fs::exists(Folder.File("out.jpg")));
}

// After "--" every word is a file name, however it looks.
TEST(Cli, AwkwardNamesAfterDoubleDash)
{
    TTempFolder Folder;
    // Used as relative names, because a full path starts with "/" and could not be mistaken for an
    // option.
    const std::vector<std::pair<std::string, std::string>> Names = {
        { "-input.bin", "-out.jpg" },
        { "--verbose", "--help" },
        { "with space.bin", "out put.jpg" },
        { "Привет мир.mp3", "картинка.jpg" },
    };
    for (const auto& [Input, Output] : Names) {
        SCOPED_TRACE(Input);
        WriteBytes(Folder.File(Input), RandomBytes(4321, 2));
        const TProgramResult Result = RunConverter({ "--", Input, Output }, Folder.Path().string());
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        // The joined text is empty only if both streams are.
        EXPECT_EQ(Result.Out + Result.Err, "");
        EXPECT_EQ(ReadBytes(Folder.File(Output)), EngineJpeg(Folder.File(Input)));
    }
    // The same names in a batch.
    const fs::path Pictures = Folder.Path() / "pictures";
    fs::create_directory(Pictures);
    std::vector<std::string> Arguments = { "--out-dir", "pictures", "--" };
    for (const auto& Name : Names)
        Arguments.push_back(Name.first);
    const TProgramResult Result = RunConverter(Arguments, Folder.Path().string());
    EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
    // The ending is cut at the last dot, if there is one: "-input.bin" becomes "-input.jpg", while
    // "--verbose" only gains ".jpg".
    for (const char* Output : { "-input.jpg", "--verbose.jpg", "with space.jpg", "Привет мир.jpg" })
        EXPECT_TRUE(fs::exists(Pictures / Output)) << Output;
}

TEST(Cli, OutDirNaming)
{
    TTempFolder Folder;
    fs::create_directory(Folder.Path() / "sub");
    fs::create_directory(Folder.Path() / "out");
    // Only the last ending is replaced, a leading dot does not start an ending, and the input's
    // folder is dropped. picture.jpg keeps its name, which works because the output goes to
    // another folder and so does not meet its input.
    const std::vector<std::pair<std::string, std::string>> Cases = {
        { "song.mp3", "song.jpg" },
        { "archive.tar.gz", "archive.tar.jpg" },
        { "noext", "noext.jpg" },
        { ".hidden", ".hidden.jpg" },
        { "sub/deep.bin", "deep.jpg" },
        { "Ёлка.dat", "Ёлка.jpg" },
        { "picture.jpg", "picture.jpg" },
    };
    std::vector<std::string> Arguments = { "--out-dir", Folder.File("out") };
    std::vector<std::string> Expected;
    uint32_t Seed = 0;
    for (const auto& [Input, Output] : Cases) {
        // The inputs get lengths of 1000, 1997 and so on up to 6982 and different seeds, so
        // pictures saved under each other's names would not match.
        WriteBytes(Folder.File(Input), RandomBytes(1000 + 997 * Seed, Seed));
        ++Seed;
        Arguments.push_back(Folder.File(Input));
        Expected.push_back(Output);
    }
    const TProgramResult Result = RunConverter(Arguments);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
    EXPECT_EQ(Result.Out + Result.Err, "");
    // Expected was filled in the order of the inputs, while the listing it is compared with is in
    // sorted order.
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(NamesIn(Folder.Path() / "out"), Expected);
    for (const auto& [Input, Output] : Cases)
        EXPECT_EQ(ReadBytes(Folder.File("out/" + Output)), EngineJpeg(Folder.File(Input))) << Input;

    // --out-dir=DIR and -o DIR are the same option.
    for (const std::vector<std::string>& Form : { std::vector<std::string> { "--out-dir=" + Folder.File("sub") },
             std::vector<std::string> { "-o", Folder.File("sub") } }) {
        // Without this the second form would find the picture the first one saved and pass even if
        // it wrote nothing. The first time round there is nothing to remove, which fs::remove
        // takes without an error.
        fs::remove(Folder.File("sub/song.jpg"));
        std::vector<std::string> Words = Form;
        Words.push_back(Folder.File("song.mp3"));
        EXPECT_EQ(RunConverter(Words).ExitCode, 0);
        EXPECT_EQ(ReadBytes(Folder.File("sub/song.jpg")), EngineJpeg(Folder.File("song.mp3")));
    }
}

// A batch goes on after a failure, with one line for each failure.
TEST(Cli, BatchGoesOnAfterFailures)
{
    TTempFolder Folder;
    fs::create_directory(Folder.Path() / "out");
    fs::create_directory(Folder.Path() / "a");
    fs::create_directory(Folder.Path() / "b");
    WriteBytes(Folder.File("first.bin"), RandomBytes(5000, 1));
    WriteBytes(Folder.File("last.bin"), RandomBytes(6000, 2));
    WriteBytes(Folder.File("a/same.bin"), RandomBytes(7000, 3));
    WriteBytes(Folder.File("b/same.bin"), RandomBytes(8000, 4));
    const std::string Missing = Folder.File("missing.bin");
    // The second, fourth and fifth inputs fail: a missing file, a folder and a second same.bin.
    // The three error lines must come in that order, and last.bin must still be converted.
    const TProgramResult Result = RunConverter({ "--out-dir", Folder.File("out"), Folder.File("first.bin"), Missing,
        Folder.File("a/same.bin"), Folder.Path().string(), Folder.File("b/same.bin"), Folder.File("last.bin") });
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Out, "");
    const std::vector<std::string> Lines = LinesOf(Result.Err);
    // ASSERT, because the lines are indexed below and a shorter list would be read past its end.
    ASSERT_EQ(Lines.size(), 3u) << Result.Err;
    EXPECT_EQ(Lines[0] + "\n", ErrorLine(OpenMessage(Missing)));
    EXPECT_EQ(Lines[1] + "\n", ErrorLine(OpenMessage(Folder.Path().string())));
    // Two inputs of one name would overwrite each other's picture: the second is refused.
    EXPECT_EQ(Lines[2].rfind("dravik-convert: Cannot create file \"" + Folder.File("out/same.jpg") + "\".", 0), 0u)
        << Lines[2];
    EXPECT_EQ(ReadBytes(Folder.File("out/first.jpg")), EngineJpeg(Folder.File("first.bin")));
    EXPECT_EQ(ReadBytes(Folder.File("out/last.jpg")), EngineJpeg(Folder.File("last.bin")));
    EXPECT_EQ(ReadBytes(Folder.File("out/same.jpg")), EngineJpeg(Folder.File("a/same.bin")));

    // A name is taken only by a picture actually saved: after the first
    // input of a name failed, the next one of that name is converted.
    fs::remove(Folder.File("out/same.jpg"));
    // The folder c does not exist, so its same.bin fails on opening and same.jpg stays free for
    // the one from b. The status is still 1, since one input failed.
    const TProgramResult Retaken
        = RunConverter({ "--out-dir", Folder.File("out"), Folder.File("c/same.bin"), Folder.File("b/same.bin") });
    EXPECT_EQ(Retaken.ExitCode, 1);
    EXPECT_EQ(Retaken.Err, ErrorLine(OpenMessage(Folder.File("c/same.bin"))));
    EXPECT_EQ(ReadBytes(Folder.File("out/same.jpg")), EngineJpeg(Folder.File("b/same.bin")));

    // A missing output folder is made; one that cannot be is said once.
    const TProgramResult NoFolder
        = RunConverter({ "--out-dir", Folder.File("nowhere"), Folder.File("first.bin"), Folder.File("last.bin") });
    EXPECT_EQ(NoFolder.ExitCode, 0) << NoFolder.Err;
    EXPECT_EQ(ReadBytes(Folder.File("nowhere/last.jpg")), EngineJpeg(Folder.File("last.bin")));
    // first.bin is a file, so no folder can be made below it. With two inputs given, a single line
    // shows that the folder is reported once and not for each input.
    const TProgramResult Blocked = RunConverter(
        { "--out-dir", Folder.File("first.bin") + "/sub", Folder.File("first.bin"), Folder.File("last.bin") });
    EXPECT_EQ(Blocked.ExitCode, 1);
    EXPECT_EQ(LinesOf(Blocked.Err).size(), 1u) << Blocked.Err;
}

TEST(Cli, VerbosePrintsOneLinePerFile)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("one.bin"), RandomBytes(300, 1));
    WriteBytes(Folder.File("two.bin"), RandomBytes(4'000'000, 2));
    const TProgramResult Batch
        = RunConverter({ "--verbose", "--out-dir", Folder.File("."), Folder.File("one.bin"), Folder.File("two.bin") });
    EXPECT_EQ(Batch.ExitCode, 0) << Batch.Err;
    EXPECT_EQ(Batch.Err, "");
    // After the line of the threads, one a file.
    const std::vector<std::string> Lines = LinesOf(WithoutThreadsLine(Batch.Out));
    ASSERT_EQ(Lines.size(), 2u) << Batch.Out;
    EXPECT_NE(Lines[0].find("one.bin"), std::string::npos);
    EXPECT_NE(Lines[0].find("300"), std::string::npos);
    // At three bytes a pixel 300 bytes are 100 pixels, a square of 10. The 4000000 bytes of the
    // other file need 1333334 pixels: 1154 x 1154 is 1331716 and too few, 1155 x 1155 is 1334025.
    EXPECT_NE(Lines[0].find("10 x 10"), std::string::npos);
    EXPECT_NE(Lines[1].find("two.bin"), std::string::npos);
    EXPECT_NE(Lines[1].find("4000000"), std::string::npos);
    EXPECT_NE(Lines[1].find("1155 x 1155"), std::string::npos);

    const TProgramResult Single = RunConverter({ "-v", Folder.File("one.bin"), Folder.File("single.jpg") });
    EXPECT_EQ(Single.ExitCode, 0);
    EXPECT_EQ(LinesOf(WithoutThreadsLine(Single.Out)).size(), 1u);
    EXPECT_EQ(ReadBytes(Folder.File("single.jpg")), EngineJpeg(Folder.File("one.bin")));
}

// On a terminal each failure gets a clean line of its own; the progress of a
// longer batch is tested in ProgressCliTest.
TEST(Cli, BatchShowsProgressOnATerminal)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("one.bin"), RandomBytes(3000, 1));
    WriteBytes(Folder.File("two.bin"), RandomBytes(3000, 2));
    int Master = -1;
    int Slave = -1;
    if (::openpty(&Master, &Slave, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no terminal to be had";

    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // Standard input and output go to /dev/null, so whatever reaches the terminal was written to
    // standard error.
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&Actions, Slave, 2);
    posix_spawn_file_actions_addclose(&Actions, Master);
    std::vector<std::string> Words = { Program, "--out-dir", Folder.File("."), Folder.File("one.bin"),
        Folder.File("missing.bin"), Folder.File("two.bin") };
    // posix_spawn wants writable char pointers and a null pointer at the end. These point into
    // Words, which must not change or go away before the spawn.
    std::vector<char*> Argv;
    for (std::string& Word : Words)
        Argv.push_back(Word.data());
    Argv.push_back(nullptr);
    pid_t Child = 0;
    ASSERT_EQ(posix_spawn(&Child, Program.c_str(), &Actions, nullptr, Argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&Actions);
    ::close(Slave);

    std::string Shown;
    char Buffer[4096];
    // The read must come before waitpid: a child blocked on a full terminal buffer would never
    // exit. The loop ends once no process has Slave open, which is why this one closed its own
    // copy above. Linux then reports an error and not an end of file, so the test is for more than
    // 0.
    for (ssize_t Got; (Got = ::read(Master, Buffer, sizeof Buffer)) > 0;)
        Shown.append(Buffer, static_cast<size_t>(Got));
    ::close(Master);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    // WEXITSTATUS means something only for a child that exited by itself, so a child ended by a
    // signal stops the test here.
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 1);

    // A batch done within half a second shows no progress: the terminal holds
    // the failure's line alone; it turns "\n" into "\r\n".
    EXPECT_EQ(Shown, "dravik-convert: " + DisplayText(OpenMessage(Folder.File("missing.bin"))) + "\r\n");
    EXPECT_TRUE(fs::exists(Folder.File("one.jpg")));
    EXPECT_TRUE(fs::exists(Folder.File("two.jpg")));
}
