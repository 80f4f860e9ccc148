// dravik-convert run by root among the files of a real other user, made for
// the test: links and FIFOs of that user in the user's own folder and in a
// shared sticky folder, on the way to an output, a difference, a picture of
// --info or a list.

#include "EdgesShell.h"

#include "platform/Errors.h"
#include "platform/Targets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace EdgesShell;
namespace fs = std::filesystem;

namespace {

// A user of its own for one test, named after the process so that no other
// run's user is taken; removed again at the end, whatever the test came to.
class TTestUser {
public:
    TTestUser()
        : Name("dravik-edges-" + std::to_string(::getpid()))
    {
        Made = RunProgram("/bin/sh", { "-c", "useradd -M -N -r -s /usr/sbin/nologin -d /nonexistent " + Name }, "/")
                   .ExitCode
            == 0;
    }
    ~TTestUser()
    {
        if (Made)
            RunProgram("/bin/sh", { "-c", "userdel " + Name }, "/");
    }
    TTestUser(const TTestUser&) = delete;
    TTestUser& operator=(const TTestUser&) = delete;

    // Runs Script in a shell as the user.
    std::string As(const std::string& Script) const { return "runuser -u " + Name + " -- sh -c '" + Script + "'"; }

    const std::string Name;
    bool Made = false;
};

// A scratch folder readable by all, holding root's vault (vault/v.txt,
// vault/rootonly.list), the user's folder home and a shared sticky folder st.
class OtherUsers : public Edges {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "skipped: making another user and acting as root needs root";
        if (!User.Made)
            GTEST_SKIP() << "skipped: useradd cannot make a user here";
        ASSERT_EQ(::chmod(Folder.Path().c_str(), 0755), 0);
        WriteBytes(File("in2.bin"), RandomBytes(30'000, 3));
        const TProgramResult Made = Sh("mkdir -m 700 vault && echo ROOT >vault/v.txt && echo secret-name "
                                       ">vault/rootonly.list && mkdir home st && chmod 1777 st && chown "
            + User.Name + " home");
        ASSERT_EQ(Made.ExitCode, 0) << Made.Err;
    }

    // Runs the user's Setup, then Script as root.
    TProgramResult Run(const std::string& Setup, const std::string& Script) const
    {
        return Sh((Setup.empty() ? "" : User.As(Setup) + " && ") + Script);
    }

    void ExpectVaultKept() const
    {
        EXPECT_EQ(Text(ReadBytes(File("vault/v.txt"))), "ROOT\n");
        EXPECT_EQ(NamesIn(Folder.Path() / "vault"), (std::vector<std::string> { "rootonly.list", "v.txt" }));
    }

    TTestUser User;
};

struct TUserCase {
    const char* Name;
    // What the other user does first, in the scratch folder.
    const char* Setup;
    const char* Script;
    int ExitCode;
    const char* Err;
};

std::string Refused(const char* Format, const char* Name, const char* Reason)
{
    return "dravik-convert: " + DisplayText(FileErrorMessage(Format, std::string("%F/") + Name, Reason)) + "\n";
}

} // namespace

// Writing, root follows a link on any part of the name only when root owns
// it: another user's link in that user's own folder is refused, for every
// OUTPUT, --out-dir, --diff and --picture; a dangling link never leads to a
// new file, and a user's FIFO there stops nothing.
TEST_F(OtherUsers, RootWritesThroughNoLinkOfAnotherUser)
{
    const std::string ToVault = Refused(CreateErrorFormat, "home/a.jpg", StrangersLinkText);
    const std::string InPics = Refused(CreateErrorFormat, "home/pics/in.jpg", StrangersLinkText);
    const std::string Dangling = Refused(CreateErrorFormat, "home/d.jpg", StrangersLinkText);
    const std::string Diff = Refused(CreateErrorFormat, "home/a.png", StrangersLinkText);
    const std::string Own = Refused(CreateErrorFormat, "out.jpg", DanglingLinkText);
    const std::string Fifo = Refused(CreateErrorFormat, "home/in.jpg", NobodyReadsText);
    const TUserCase Cases[] = {
        { "OUTPUT", "ln -s ../vault/v.txt home/a.jpg", "$C in.bin home/a.jpg", 1, ToVault.c_str() },
        { "--out-dir", "ln -s ../vault home/pics", "$C -o home/pics in.bin", 1, InPics.c_str() },
        { "a folder on the way", "ln -s ../vault home/pics", "$C in.bin home/pics/in.jpg", 1, InPics.c_str() },
        { "a dangling link with -n", "ln -s ../vault/new.jpg home/d.jpg", "$C -n in.bin home/d.jpg", 1,
            Dangling.c_str() },
        { "--diff", "ln -s ../vault/v.txt home/a.png", "$C --compare in.bin in2.bin --diff home/a.png", 2,
            Diff.c_str() },
        { "--picture", "ln -s ../vault/v.txt home/a.jpg", "$C --info --picture home/a.jpg in.bin", 1, ToVault.c_str() },
        { "root's own dangling link", "", "ln -s vault/new.jpg out.jpg; $C in.bin out.jpg", 1, Own.c_str() },
        { "the user's FIFO", "mkfifo home/in.jpg", "timeout 20 $C -o home in.bin other.bin", 1, Fifo.c_str() },
    };
    for (const TUserCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Sh("rm -rf home/* out.jpg");
        const TProgramResult Result = Run(Case.Setup, Case.Script);
        EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Err;
        EXPECT_EQ(Result.Err, WithFolder(Case.Err, Folder.Path().string()));
        // Only --info writes a line: the refused input's record.
        if (std::string(Case.Script).find("--info") == std::string::npos)
            EXPECT_EQ(Result.Out, "");
        else
            EXPECT_EQ(Result.Out.rfind("{\"name\":\"in.bin\",\"status\":\"failed\"", 0), 0u) << Result.Out;
        ExpectVaultKept();
    }
    // The FIFO, the last case, stopped only its own file.
    EXPECT_EQ(ReadBytes(File("home/other.jpg")), Picture("other.bin"));
}

// Root's own links in the user's folder are followed, and the user's links
// are still followed for reading, where the rule of shared folders holds.
TEST_F(OtherUsers, OwnLinksAndReadingAreAsBefore)
{
    const TProgramResult Written
        = Run("", "echo old >root.jpg && ln -s ../root.jpg home/r.jpg && $C in.bin home/r.jpg");
    EXPECT_EQ(Written.ExitCode, 0) << Written.Err;
    EXPECT_EQ(ReadBytes(File("root.jpg")), Picture("in.bin"));
    const TProgramResult Read = Run("ln -s ../in.bin home/link.bin", "$C home/link.bin out.jpg");
    EXPECT_EQ(Read.ExitCode, 0) << Read.Err;
    EXPECT_EQ(ReadBytes(File("out.jpg")), Picture("in.bin"));
}

// A LIST gets the rule of an INPUT on every part of its name: another user's
// link in a shared sticky folder is not followed to root's list, whose lines
// would show in the messages.
TEST_F(OtherUsers, AListIsOpenedUnderTheRuleOfAnInput)
{
    const std::string Middle = Refused(OpenErrorFormat, "st/sub/rootonly.list", StrangersLinkText);
    const std::string Last = Refused(OpenErrorFormat, "st/l.list", StrangersLinkText);
    const TUserCase Cases[] = {
        { "--info, a folder on the way", "ln -s ../vault st/sub", "$C --info --files-from st/sub/rootonly.list", 1,
            Middle.c_str() },
        { "a batch, a folder on the way", "ln -s ../vault st/sub", "$C -o pics --files-from st/sub/rootonly.list", 1,
            Middle.c_str() },
        { "the list itself", "ln -s ../vault/rootonly.list st/l.list", "$C --info --files-from st/l.list", 1,
            Last.c_str() },
    };
    for (const TUserCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TProgramResult Result = Run(Case.Setup, Case.Script);
        EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Err;
        EXPECT_EQ(Result.Err, WithFolder(Case.Err, Folder.Path().string()));
        EXPECT_EQ(Result.Err.find("secret-name"), std::string::npos);
        Sh("rm -rf st/* pics");
    }
}
