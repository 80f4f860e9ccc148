// The progress line of dravik-convert on a terminal: shown only once a run
// has taken half a second, cut to the terminal's width, cleared before every
// message and at the end; never shown when standard error is not a terminal.
// The run is held up on its list of inputs, a pipe the test writes to.

#include "TestSupport.h"

#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <initializer_list>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace TestSupport;

namespace {

const std::string Converter = DRAVIK_CONVERT;
constexpr unsigned short Columns = 30;
// Enough names for the converter to get going before the list stalls.
constexpr int FirstNames = 300;
// What the line shows once those names are done and the list stalls.
constexpr const char* StalledProgress = "\rdravik-convert: 30";

struct TRun {
    std::string Shown;
    int Status = -1;
};

void WriteText(int Handle, const std::string& Text)
{
    for (size_t Done = 0; Done < Text.size();) {
        const ssize_t Wrote = ::write(Handle, Text.data() + Done, Text.size() - Done);
        ASSERT_GT(Wrote, 0);
        Done += static_cast<size_t>(Wrote);
    }
}

// What the test writes to the terminal after the converter has ended: the
// output is complete once it arrives. Linux passes a terminal's output on
// asynchronously and may drop its last piece when the terminal hangs up as
// its last writer exits, so the test keeps the converter's end open itself.
const std::string EndMark = "<end of the converter's output>";

// Starts the converter with Arguments, standard input on Input and standard
// error on ErrorOut; returns its process id, or 0.
pid_t StartConverter(std::vector<std::string> Words, int Input, int ErrorOut, std::initializer_list<int> Closed)
{
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Input, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&Actions, ErrorOut, 2);
    for (const int Handle : Closed)
        posix_spawn_file_actions_addclose(&Actions, Handle);
    Words.insert(Words.begin(), Converter);
    std::vector<char*> Argv;
    for (std::string& Word : Words)
        Argv.push_back(Word.data());
    Argv.push_back(nullptr);
    pid_t Child = 0;
    if (posix_spawn(&Child, Converter.c_str(), &Actions, nullptr, Argv.data(), environ) != 0)
        Child = 0;
    posix_spawn_file_actions_destroy(&Actions);
    return Child;
}

// Runs "--files-from - -o out" in Folder with standard error on a terminal
// Columns wide, or on a pipe; the list gets First, then, a second later (on a
// terminal: once the first names are done), Rest.
TRun RunHeldUp(const TTempFolder& Folder, bool Terminal, const std::string& First, const std::string& Rest)
{
    int Errors[2] = { -1, -1 };
    winsize Size { 24, Columns, 0, 0 };
    if (Terminal ? ::openpty(&Errors[0], &Errors[1], nullptr, nullptr, &Size) != 0 : ::pipe(Errors) != 0)
        return {};
    int List[2];
    if (::pipe(List) != 0)
        return {};
    TRun Run;
    const pid_t Child = StartConverter({ "--files-from", "-", "-o", Folder.File("out") }, List[0], Errors[1],
        { List[0], List[1], Errors[0], Errors[1] });
    if (Child == 0)
        return Run;
    ::close(List[0]);
    if (!Terminal)
        ::close(Errors[1]);
    std::mutex Guard;
    std::thread Reader([&] {
        char Buffer[4096];
        for (ssize_t Got; (Got = ::read(Errors[0], Buffer, sizeof Buffer)) > 0;) {
            const std::lock_guard Lock(Guard);
            Run.Shown.append(Buffer, static_cast<size_t>(Got));
            if (Terminal && Run.Shown.ends_with(EndMark))
                break;
        }
    });
    WriteText(List[1], First);
    // A second at least; on a terminal, until the line shows the first names
    // done, however slowly this build converts them.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int Wait = 0; Terminal && Wait < 1200; ++Wait) {
        {
            const std::lock_guard Lock(Guard);
            if (Run.Shown.find(StalledProgress) != std::string::npos)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    WriteText(List[1], Rest);
    ::close(List[1]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    if (Terminal)
        WriteText(Errors[1], EndMark);
    Reader.join();
    if (Terminal) {
        ::close(Errors[1]);
        if (Run.Shown.ends_with(EndMark))
            Run.Shown.resize(Run.Shown.size() - EndMark.size());
    }
    ::close(Errors[0]);
    Run.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    return Run;
}

// What a terminal shows of a line written as Text: "\r" goes back to its
// start, "\b" one column back, any other character is written over.
std::string LastLineShown(const std::string& Text)
{
    std::string Line;
    size_t Column = 0;
    for (const char Character : Text) {
        if (Character == '\r') {
            Column = 0;
        } else if (Character == '\b') {
            Column -= Column > 0 ? 1 : 0;
        } else {
            if (Column >= Line.size())
                Line.resize(Column + 1, ' ');
            Line[Column++] = Character;
        }
    }
    return Line;
}

class Progress : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(Folder.File("out"));
        for (int File = 0; File < FirstNames; ++File) {
            const std::string Name = Folder.File("in" + std::to_string(File) + ".bin");
            WriteBytes(Name, { 1, 2, 3 });
            First += Name + "\n";
        }
        First += Folder.File("missing1.bin") + "\n";
        Rest = Folder.File("missing2.bin") + "\n";
    }

    std::string Message(const char* Name) const
    {
        return "dravik-convert: "
            + DisplayText(FileErrorMessage(OpenErrorFormat, Folder.File(Name), SystemReason(ENOENT)));
    }

    TTempFolder Folder;
    std::string First;
    std::string Rest;
};

} // namespace

TEST_F(Progress, OnATerminalItFitsTheWidthAndLeavesMessagesClean)
{
    const TRun Run = RunHeldUp(Folder, true, First, Rest);
    if (Run.Status < 0)
        GTEST_SKIP() << "no terminal to be had";
    EXPECT_EQ(Run.Status, 1);
    const std::string& Shown = Run.Shown;
    EXPECT_NE(Shown.find(StalledProgress), std::string::npos) << "no progress while the list stalled: " << Shown;
    // Each message starts at the left edge, with the line cleared before it;
    // the terminal turns "\n" into "\r\n".
    for (const char* Name : { "missing1.bin", "missing2.bin" }) {
        const size_t At = Shown.find(Message(Name) + "\r\n");
        ASSERT_NE(At, std::string::npos) << Shown;
        EXPECT_TRUE(At == 0 || Shown[At - 1] == '\r' || Shown[At - 1] == '\n') << Shown;
    }
    const size_t Second = Shown.find(Message("missing2.bin"));
    ASSERT_GT(Second, 2u);
    EXPECT_EQ(Shown[Second - 2], ' ') << "the progress line was not cleared before the message: " << Shown;
    // Between carriage returns, nothing but a message is wider than the
    // terminal less its last column.
    size_t Start = 0;
    for (size_t End; (End = Shown.find_first_of("\r\n", Start)) != std::string::npos; Start = End + 1) {
        std::string Piece = Shown.substr(Start, End - Start);
        Piece.erase(Piece.find_last_not_of('\b') + 1);
        if (Piece.rfind("dravik-convert: Cannot", 0) != 0) {
            EXPECT_LE(Piece.size(), Columns - 1u) << '"' << Piece << '"';
        }
    }
    // At the end the line is empty: what the terminal shows of the last line,
    // a redraw after the last message included, is blank.
    const std::string Tail = Shown.substr(Shown.find_last_of('\n') + 1);
    EXPECT_EQ(LastLineShown(Tail).find_first_not_of(' '), std::string::npos) << '"' << Tail << '"';
}

TEST_F(Progress, NothingButMessagesWhenStandardErrorIsNoTerminal)
{
    const TRun Run = RunHeldUp(Folder, false, First, Rest);
    EXPECT_EQ(Run.Status, 1);
    EXPECT_EQ(Run.Shown, Message("missing1.bin") + "\n" + Message("missing2.bin") + "\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder.File("out")), {}), FirstNames);
}

// While standard input, a pipe, is copied, the line shows the bytes read so
// far; the conversion waits for the end of the pipe.
TEST_F(Progress, OnAPipeItShowsTheBytesReadSoFar)
{
    int Errors[2] = { -1, -1 };
    winsize Size { 24, 80, 0, 0 };
    int Input[2];
    if (::openpty(&Errors[0], &Errors[1], nullptr, nullptr, &Size) != 0)
        GTEST_SKIP() << "no terminal to be had";
    ASSERT_EQ(::pipe(Input), 0);
    const pid_t Child = StartConverter(
        { "-", Folder.File("out.jpg") }, Input[0], Errors[1], { Input[0], Input[1], Errors[0], Errors[1] });
    ASSERT_NE(Child, 0);
    ::close(Input[0]);
    const TBytes Bytes = RandomBytes(3000, 16);
    WriteBytes(Folder.File("in.bin"), Bytes);
    WriteText(Input[1], std::string(Bytes.begin(), Bytes.end()));
    // Until the line shows the 3 kB, however slowly this build starts.
    const std::string Expected = "\rdravik-convert: 3.0 kB, ";
    std::string Shown;
    char Buffer[4096];
    for (int Polls = 0; Shown.find(Expected) == std::string::npos && Polls < 1200; ++Polls) {
        pollfd Readable { Errors[0], POLLIN, 0 };
        if (::poll(&Readable, 1, 50) > 0) {
            const ssize_t Got = ::read(Errors[0], Buffer, sizeof Buffer);
            if (Got <= 0)
                break;
            Shown.append(Buffer, static_cast<size_t>(Got));
        }
    }
    ::close(Input[1]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    ::close(Errors[0]);
    ::close(Errors[1]);
    EXPECT_NE(Shown.find(Expected), std::string::npos) << "the line did not show the bytes read: " << Shown;
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0);
    EXPECT_EQ(ReadBytes(Folder.File("out.jpg")), JpegOf(MosaicOf(Folder.File("in.bin"))));
}
