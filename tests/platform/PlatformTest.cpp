// The platform at its edges: names of any legal length, permissions, links in
// shared folders, targets that are not regular files, the list of
// temporaries and the signals that empty it, shared reading and inputs that
// change while they are read.

#include "ChildProcess.h"
#include "TestSupport.h"

#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/Parallel.h"
#include "platform/Process.h"
#include "platform/SafeFile.h"
#include "platform/Targets.h"
#include "platform/Temporaries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

const TBytes Old(500, 0x11);
const TBytes New = { 'n', 'e', 'w', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e' };

void Replace(const std::string& FileName, const TBytes& Bytes = New)
{
    WriteFileReplacing(FileName, Bytes.data(), Bytes.size());
}

std::string CreateFailure(const std::string& FileName)
{
    try {
        Replace(FileName);
    } catch (const EFCreateError& Error) {
        return Error.Message();
    }
    return "saved";
}

} // namespace

// A name the file system takes is taken, whatever its length: the temporary
// name does not grow with the target's.
TEST(ReplacingFile, NamesOfEveryLegalLength)
{
    for (const size_t Length :
        { size_t { 1 }, size_t { 100 }, size_t { 247 }, size_t { 248 }, size_t { 251 }, size_t { 255 } }) {
        for (const bool Existing : { false, true }) {
            SCOPED_TRACE(std::to_string(Length) + (Existing ? " existing" : " new"));
            TTempFolder Folder;
            const std::string Name(Length, 'n');
            if (Existing)
                WriteBytes(Folder.File(Name), Old);
            Replace(Folder.File(Name));
            EXPECT_EQ(ReadBytes(Folder.File(Name)), New);
            EXPECT_EQ(Folder.Names(), std::vector<std::string> { Name });
        }
    }
}

// The permissions are carried over; running as the file's owner or group is
// not, the new contents being another program's.
TEST(ReplacingFile, SetIdBitsAreDropped)
{
    for (const mode_t Mode :
        { mode_t { 0640 }, mode_t { 0755 }, mode_t { 04755 }, mode_t { 02755 }, mode_t { 06711 } }) {
        SCOPED_TRACE(Mode);
        TTempFolder Folder;
        const std::string Name = Folder.File("tool");
        WriteBytes(Name, Old);
        ASSERT_EQ(::chmod(Name.c_str(), Mode), 0);
        struct stat Before = {};
        ASSERT_EQ(::stat(Name.c_str(), &Before), 0);
        Replace(Name);
        struct stat After = {};
        ASSERT_EQ(::stat(Name.c_str(), &After), 0);
        EXPECT_EQ(After.st_mode & 07777, Before.st_mode & 0777);
    }
}

// The kernel's rule for links in sticky folders anyone may write to, applied
// to every link followed in user space, in any part of the name, for reading:
// a link there is followed only when the caller or the folder's owner owns
// it. For writing, wherever it lies, only a link of the caller or of root.
TEST(ReplacingFile, StrangersLinkInASharedFolderIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a link to another user needs root";
    constexpr uid_t Stranger = 65534;
    struct TCase {
        const char* Name;
        mode_t FolderMode;
        uid_t FolderOwner;
        uid_t LinkOwner;
        bool Dangling;
        bool Followed;
        // The link is a folder's, in the middle of the name.
        bool Middle;
    };
    const TCase Cases[] = {
        { "stranger's link", 01777, 0, Stranger, false, false, false },
        { "stranger's dangling link", 01777, 0, Stranger, true, false, false },
        { "own link", 01777, 0, 0, false, true, false },
        { "folder owner's link", 01777, Stranger, Stranger, false, true, false },
        { "not sticky", 0777, 0, Stranger, false, true, false },
        { "sticky, not world-writable", 01775, 0, Stranger, false, true, false },
        { "stranger's link to a folder", 01777, 0, Stranger, false, false, true },
        { "stranger's link to a folder, new file", 01777, 0, Stranger, true, false, true },
        { "own link to a folder", 01777, 0, 0, false, true, true },
        { "folder owner's link to a folder", 01777, Stranger, Stranger, false, true, true },
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TTempFolder Folder;
        fs::create_directory(Folder.Path() / "vault");
        const std::string Secret = Folder.File("vault/secret");
        if (!Case.Dangling)
            WriteBytes(Secret, Old);
        const fs::path Shared = Folder.Path() / "shared";
        fs::create_directory(Shared);
        ASSERT_EQ(::chmod(Shared.c_str(), Case.FolderMode), 0);
        ASSERT_EQ(::chown(Shared.c_str(), Case.FolderOwner, 0), 0);
        const std::string Link = (Shared / (Case.Middle ? "pics" : "mosaic.jpg")).string();
        const std::string Name = Case.Middle ? Link + "/secret" : Link;
        fs::create_symlink(Case.Middle ? "../vault" : "../vault/secret", Link);
        ASSERT_EQ(::lchown(Link.c_str(), Case.LinkOwner, 0), 0);

        if (!Case.Dangling) {
            try {
                const TFileStream Stream(Name, TFileSharing::Everyone);
                EXPECT_TRUE(Case.Followed);
            } catch (const EFOpenError& Error) {
                EXPECT_EQ(Error.Message(), FileErrorMessage(OpenErrorFormat, Name, StrangersLinkText));
            }
        }
        const std::string Result = CreateFailure(Name);
        if (Case.Followed && Case.LinkOwner == 0) {
            EXPECT_EQ(Result, "saved");
            EXPECT_EQ(ReadBytes(Secret), New);
        } else {
            EXPECT_EQ(Result, FileErrorMessage(CreateErrorFormat, Name, StrangersLinkText));
            EXPECT_EQ(fs::exists(Secret), !Case.Dangling);
            if (!Case.Dangling) {
                EXPECT_EQ(ReadBytes(Secret), Old);
            }
        }
        EXPECT_TRUE(fs::is_symlink(Link));
        EXPECT_EQ(NamesIn(Shared).size(), 1u);
        EXPECT_EQ(NamesIn(Folder.Path() / "vault").size(), Case.Dangling && Case.LinkOwner != 0 ? 0u : 1u);
    }
}

// As the kernel protects FIFOs and regular files in sticky folders anyone
// may write to: one planted there by a stranger is neither written to nor
// replaced, and the caller does not wait for a reader of the stranger's FIFO.
TEST(ReplacingFile, StrangersFileInASharedFolderIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    constexpr uid_t Stranger = 65534;
    const struct {
        const char* Name;
        bool Fifo;
        uid_t FolderOwner;
        uid_t FileOwner;
        bool Written;
    } Cases[] = {
        { "stranger's FIFO", true, 0, Stranger, false },
        { "stranger's file", false, 0, Stranger, false },
        { "own file", false, 0, 0, true },
        { "folder owner's file", false, Stranger, Stranger, true },
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TTempFolder Folder;
        const fs::path Shared = Folder.Path() / "shared";
        fs::create_directory(Shared);
        ASSERT_EQ(::chmod(Shared.c_str(), 01777), 0);
        ASSERT_EQ(::chown(Shared.c_str(), Case.FolderOwner, 0), 0);
        const std::string Planted = (Shared / "mosaic.jpg").string();
        if (Case.Fifo)
            ASSERT_EQ(::mkfifo(Planted.c_str(), 0666), 0);
        else
            WriteBytes(Planted, Old);
        ASSERT_EQ(::chown(Planted.c_str(), Case.FileOwner, 0), 0);
        const std::string Result = CreateFailure(Planted);
        EXPECT_EQ(Result, Case.Written ? "saved" : FileErrorMessage(CreateErrorFormat, Planted, StrangersFileText));
        if (!Case.Fifo) {
            EXPECT_EQ(ReadBytes(Planted), Case.Written ? New : Old);
        }
        EXPECT_EQ(NamesIn(Shared).size(), 1u);
    }
}

// A pipe, a device or a name of a descriptor is written straight through,
// never replaced by a rename; what the descriptor already holds stays.
TEST(ReplacingFile, TargetsThatAreNoRegularFileAreWrittenThrough)
{
    TTempFolder Folder;
    const std::string Appended = Folder.File("appended.txt");
    WriteBytes(Appended, { 'o', 'l', 'd', '\n' });
    const int AppendHandle = ::open(Appended.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(AppendHandle, 0);
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    const std::string Fifo = Folder.File("fifo");
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/fd/" + std::to_string(AppendHandle), Folder.File("link-to-descriptor"));

    const std::string ToPipe = "/dev/fd/" + std::to_string(Pipe[1]);
    Replace(ToPipe);
    TBytes Got(New.size());
    ASSERT_EQ(::read(Pipe[0], Got.data(), Got.size()), static_cast<ssize_t>(Got.size()));
    EXPECT_EQ(Got, New);

    for (const std::string& Name :
        { "/proc/self/fd/" + std::to_string(AppendHandle), Folder.File("link-to-descriptor") })
        Replace(Name);
    TBytes Expected = { 'o', 'l', 'd', '\n' };
    Expected.insert(Expected.end(), New.begin(), New.end());
    Expected.insert(Expected.end(), New.begin(), New.end());
    EXPECT_EQ(ReadBytes(Appended), Expected);

    // A FIFO is written once it has a reader, and refused without one,
    // which would hold the writer up for good.
    EXPECT_THROW(Replace(Fifo), EFCreateError);
    const int FifoReader = ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(FifoReader, 0);
    Replace(Fifo);
    TBytes FromFifo(New.size() + 1);
    ASSERT_EQ(::read(FifoReader, FromFifo.data(), FromFifo.size()), static_cast<ssize_t>(New.size()));
    FromFifo.resize(New.size());
    EXPECT_EQ(FromFifo, New);
    EXPECT_TRUE(fs::is_fifo(Fifo));
    ::close(FifoReader);

    Replace("/dev/null");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "appended.txt", "fifo", "link-to-descriptor" }));
    ::close(AppendHandle);
    ::close(Pipe[0]);
    ::close(Pipe[1]);
}

TEST(ReplacingFile, TerminalsAndReadOnlyDescriptorsAreRefused)
{
    int Master = -1;
    int Slave = -1;
    if (::openpty(&Master, &Slave, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no terminal to be had";
    const std::string Terminal = "/dev/fd/" + std::to_string(Slave);
    EXPECT_EQ(CreateFailure(Terminal), FileErrorMessage(CreateErrorFormat, Terminal, "It is a terminal"));
    char* SlaveName = ::ttyname(Slave);
    ASSERT_NE(SlaveName, nullptr);
    const std::string Device = SlaveName;
    EXPECT_EQ(CreateFailure(Device), FileErrorMessage(CreateErrorFormat, Device, "It is a terminal"));
    ::close(Master);
    ::close(Slave);

    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    const std::string ReadEnd = "/dev/fd/" + std::to_string(Pipe[0]);
    EXPECT_EQ(CreateFailure(ReadEnd), FileErrorMessage(CreateErrorFormat, ReadEnd, SystemReason(EBADF)));
    ::close(Pipe[0]);
    ::close(Pipe[1]);
}

// Every listed temporary goes when the list is emptied; names forgotten,
// or never listed, stay.
TEST(Temporaries, RemovingAllRemovesTheListedOnes)
{
    TTempFolder Folder;
    const int Status = WaitStatusOf([&] {
        TListedTemporary Listed[3];
        for (int Index = 0; Index < 3; ++Index) {
            WriteBytes(Folder.File("listed-" + std::to_string(Index)), Old);
            Listed[Index].List(AT_FDCWD, Folder.File("listed-" + std::to_string(Index)));
        }
        WriteBytes(Folder.File("forgotten"), Old);
        TListedTemporary Forgotten;
        Forgotten.List(AT_FDCWD, Folder.File("forgotten"));
        Forgotten.Forget();
        WriteBytes(Folder.File("unlisted"), Old);
        RemoveAllTemporaries();
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "forgotten", "unlisted" }));
}

// Each interrupting signal removes the temporaries and then ends the process
// as that signal does.
TEST(Temporaries, SignalsRemoveThemAndEndTheProcess)
{
    for (const int Signal : { SIGINT, SIGTERM, SIGHUP, SIGPIPE }) {
        SCOPED_TRACE(Signal);
        TTempFolder Folder;
        const int Status = WaitStatusOf([&] {
            RemoveTemporariesOnSignals();
            TListedTemporary Listed;
            WriteBytes(Folder.File(".dravik-abcdef.tmp"), Old);
            Listed.List(AT_FDCWD, Folder.File(".dravik-abcdef.tmp"));
            ::kill(::getpid(), Signal);
            return 0;
        });
        ASSERT_TRUE(WIFSIGNALED(Status)) << Status;
        EXPECT_EQ(WTERMSIG(Status), Signal);
        EXPECT_TRUE(Folder.Names().empty());
    }
}

// Past a file size limit a write fails with a message instead of killing
// the process, and nothing is left.
TEST(Temporaries, AFileSizeLimitIsAWriteError)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("big.jpg");
    const int Status = WaitStatusOf([&] {
        RemoveTemporariesOnSignals();
        const rlimit Limit { 4096, 4096 };
        ::setrlimit(RLIMIT_FSIZE, &Limit);
        const TBytes Bytes(10000, 7);
        try {
            Replace(Name, Bytes);
        } catch (const EWriteError& Error) {
            return Error.Message() == FileErrorMessage(WriteErrorFormat, Name, SystemReason(EFBIG)) ? 3 : 4;
        }
        return 5;
    });
    ASSERT_TRUE(WIFEXITED(Status)) << Status;
    EXPECT_EQ(WEXITSTATUS(Status), 3);
    EXPECT_TRUE(Folder.Names().empty());
}

// Control characters show escaped, every other byte (UTF-8 included) as it is.
TEST(Process, EscapedControls)
{
    const std::pair<std::string, std::string> Cases[] = {
        { "plain name.bin", "plain name.bin" },
        { "line\nbreak", "line\\nbreak" },
        { "back\rover", "back\\rover" },
        { "tab\there", "tab\\there" },
        { "\033[2Jclear", "\\033[2Jclear" },
        { std::string("nul\0byte", 8), "nul\\000byte" },
        { "del\x7f", "del\\177" },
        { "\xc2\x9b"
          "31mred",
            "\\302\\23331mred" },
        { "Ёлка é ü.mp3", "Ёлка é ü.mp3" },
        // Bidirectional controls and other invisible format characters.
        { "evil\u202Egpj.exe", "evil\\342\\200\\256gpj.exe" },
        { "\u2066iso\u2069", "\\342\\201\\246iso\\342\\201\\251" },
        { "zero\u200Bwidth\uFEFF", "zero\\342\\200\\213width\\357\\273\\277" },
        { "tag\U000E0041", "tag\\363\\240\\201\\201" },
        // A byte that starts no character stays as it is, a lone C1 byte is escaped.
        { "latin\xe9 \x9b", "latin\xe9 \\233" },
        { "\u202F\u2065", "\u202F\u2065" },
    };
    for (const auto& [Text, Shown] : Cases)
        EXPECT_EQ(EscapedControls(Text), Shown);
}

// A closed standard descriptor is opened on /dev/null, so that the next
// file opened cannot take its place.
TEST(Process, ClosedStandardDescriptorsAreFilled)
{
    for (const int Closed : { 0, 1, 2 }) {
        SCOPED_TRACE(Closed);
        const int Status = WaitStatusOf([&] {
            ::close(Closed);
            OpenClosedStandardDescriptors();
            const int Next = ::open("/dev/zero", O_RDONLY);
            struct stat Filled = {};
            struct stat Null = {};
            const bool OnNull
                = ::fstat(Closed, &Filled) == 0 && ::stat("/dev/null", &Null) == 0 && Filled.st_rdev == Null.st_rdev;
            return Next > 2 && OnNull ? 0 : 1;
        });
        EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
    }
}

// Standard input of every kind: what the stream reads and how large it is.
TEST(Process, StandardInputOfEveryKind)
{
    TTempFolder Folder;
    const TBytes Bytes = RandomBytes(200'000, 5);
    WriteBytes(Folder.File("input"), Bytes);
    enum TKind { Pipe, File, FileMidway, Device };
    for (const TKind Kind : { Pipe, File, FileMidway, Device }) {
        SCOPED_TRACE(Kind);
        const int Status = WaitStatusOf([&] {
            int Feed[2] = { -1, -1 };
            TChild Feeder;
            if (Kind == Pipe) {
                if (::pipe(Feed) != 0)
                    return 4;
                Feeder.Run([&](int) {
                    ::close(Feed[0]);
                    (void)!::write(Feed[1], Bytes.data(), Bytes.size());
                    return 0;
                });
                ::dup2(Feed[0], 0);
                ::close(Feed[1]);
            } else {
                const int Handle = ::open(Kind == Device ? "/dev/zero" : Folder.File("input").c_str(), O_RDONLY);
                ::dup2(Handle, 0);
                if (Kind == FileMidway)
                    ::lseek(0, 1000, SEEK_SET);
            }
            try {
                const std::unique_ptr<TFileStream> Stream = OpenStandardInput(TFileSharing::Everyone, 1 << 30);
                const size_t Skipped = Kind == FileMidway ? 1000 : 0;
                TBytes Read(Bytes.size());
                const size_t Got = Stream->ReadAt(0, Read.data(), Read.size());
                Read.resize(Got);
                const bool Right = Stream->Size() == static_cast<int64_t>(Bytes.size() - Skipped)
                    && Read == TBytes(Bytes.begin() + static_cast<ptrdiff_t>(Skipped), Bytes.end());
                return Right ? 0 : 1;
            } catch (const EFOpenError& Error) {
                const std::string Refused
                    = FileErrorMessage(OpenErrorFormat, StandardInputName, "It is a device, not a regular file");
                return Kind == Device && Error.Message() == Refused ? 0 : 2;
            } catch (...) {
                return 3;
            }
        });
        EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
    }
}

// The processors counted are those the process may run on, not all the
// machine has (fewer where a control group's quota holds the process to
// fewer).
TEST(Process, ProcessorCountFollowsTheAffinity)
{
    cpu_set_t Allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof Allowed, &Allowed), 0);
    const int Limit = ProcessorCount();
    EXPECT_LE(Limit, CPU_COUNT(&Allowed));
    EXPECT_GE(Limit, 1);
    for (const int Wanted : { 1, 2 }) {
        if (Wanted > CPU_COUNT(&Allowed))
            continue;
        SCOPED_TRACE(Wanted);
        const int Status = WaitStatusOf([&] {
            cpu_set_t Few;
            CPU_ZERO(&Few);
            for (int Processor = 0, Taken = 0; Processor < CPU_SETSIZE && Taken < Wanted; ++Processor)
                if (CPU_ISSET(Processor, &Allowed)) {
                    CPU_SET(Processor, &Few);
                    ++Taken;
                }
            if (::sched_setaffinity(0, sizeof Few, &Few) != 0)
                return 2;
            // The limit is named where the affinity holds fewer than there are.
            const bool Named = AllowedProcessors().Limit != TProcessorLimit::None || Wanted >= Limit;
            return ProcessorCount() == std::min(Wanted, Limit) && Named ? 0 : 1;
        });
        EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
    }
}

// A control group's CPU quota, as cgroup v2 writes it, in processors.
TEST(Process, AQuotaIsTheProcessorsItLetsRun)
{
    const std::pair<const char*, int> Cases[]
        = { { "max 100000", 0 }, { "100000 100000", 1 }, { "200000 100000", 2 }, { "150000 100000", 2 },
              { "50000 100000", 1 }, { "1500000 100000", 15 }, { "", 0 }, { "max", 0 }, { "0 100000", 0 } };
    for (const auto& [Line, Processors] : Cases)
        EXPECT_EQ(QuotaProcessors(Line), Processors) << '"' << Line << '"';
}

// A conversion short of memory is tried again on half as many threads, down
// to one; only the failure on one thread is let through, and any other
// failure at once.
TEST(Process, ShortOfMemoryAConversionTriesFewerThreads)
{
    struct TCase {
        const char* Name;
        int Enough;
        std::vector<int> Tried;
    };
    const TCase Cases[] = { { "enough at once", 8, { 8 } }, { "enough on two", 2, { 8, 4, 2 } },
        { "never enough", 0, { 8, 4, 2, 1 } } };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::vector<int> Tried;
        const auto Work = [&](int Threads) {
            Tried.push_back(Threads);
            if (Threads > Case.Enough)
                throw EOutOfMemory("Out of memory");
            return Threads;
        };
        if (Case.Enough > 0)
            EXPECT_EQ(WithFewerThreadsWhenShort(8, Work), Case.Enough);
        else
            EXPECT_THROW(WithFewerThreadsWhenShort(8, Work), EOutOfMemory);
        EXPECT_EQ(Tried, Case.Tried);
    }
    int Calls = 0;
    EXPECT_THROW(WithFewerThreadsWhenShort(8,
                     [&Calls](int) -> int {
                         ++Calls;
                         throw EReadError("Cannot read");
                     }),
        EReadError);
    EXPECT_EQ(Calls, 1);
}

TEST(Process, DescriptorsLeftCountsOpenOnes)
{
    const int64_t Before = DescriptorsLeft();
    std::vector<int> Opened;
    for (int Index = 0; Index < 10; ++Index)
        Opened.push_back(::open("/dev/null", O_RDONLY));
    EXPECT_EQ(DescriptorsLeft(), Before - 10);
    for (const int Handle : Opened)
        ::close(Handle);
    EXPECT_EQ(DescriptorsLeft(), Before);
}
