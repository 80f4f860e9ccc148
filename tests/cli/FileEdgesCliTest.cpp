// dravik-convert and the files it reads and writes, from a shell: names that
// lead to pipes, files whose size the system does not know, verbose lines,
// folders swapped while a picture is written, other users' links and files
// in shared folders.

#include "EdgesShell.h"

#include "platform/Errors.h"
#include "platform/Targets.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace EdgesShell;
namespace fs = std::filesystem;

// A name that leads to a pipe is read to its end, as "-" is, and so is a
// file of procfs or sysfs, whatever size it shows.
TEST_F(Edges, PipesAndFilesWithoutASizeAreReadToTheirEnd)
{
    const auto Holds = [](const char* Name, const char* Input) {
        return [=](const Edges& Run) { EXPECT_EQ(ReadBytes(Run.File(Name)), Run.Picture(Input)) << Name; };
    };
    const TShellCase Cases[] = {
        { "process substitution", "bash -c '\"$0\" <(cat in.bin) out.jpg' \"$C\"", 0, "", Holds("out.jpg", "in.bin") },
        { "FIFO written later", "mkfifo f; (sleep 0.2; cat in.bin >f) & $C f out.jpg", 0, "",
            Holds("out.jpg", "in.bin") },
        { "/dev/stdin on a pipe", "cat in.bin | $C /dev/stdin out.jpg", 0, "", Holds("out.jpg", "in.bin") },
        { "FIFO in a batch", "mkfifo f; cat other.bin >f & $C -o pics in.bin f", 0, "",
            [](const Edges& Run) {
                EXPECT_EQ(ReadBytes(Run.File("pics/in.jpg")), Run.Picture("in.bin"));
                EXPECT_EQ(ReadBytes(Run.File("pics/f.jpg")), Run.Picture("other.bin"));
            } },
        { "procfs", "cat /proc/version >version.bin; $C /proc/version out.jpg", 0, "",
            Holds("out.jpg", "version.bin") },
        { "procfs on standard input", "cat /proc/version >version.bin; $C - out.jpg </proc/version", 0, "",
            Holds("out.jpg", "version.bin") },
        { "sysfs", "cat /sys/devices/system/cpu/online >online.bin; $C /sys/devices/system/cpu/online out.jpg", 0, "",
            Holds("out.jpg", "online.bin") },
        { "a device stays refused", "$C /dev/zero out.jpg", 1,
            "dravik-convert: Cannot open file \"/dev/zero\". It is a device, not a regular file.\n",
            [](const Edges& Run) { EXPECT_FALSE(fs::exists(Run.File("out.jpg"))); } },
    };
    for (const TShellCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        fs::create_directory(File("pics"));
        const TProgramResult Result = Sh(Case.Script);
        EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Err;
        EXPECT_EQ(Result.Err, WithFolder(Case.Err, Folder.Path().string()));
        Case.Check(*this);
        EXPECT_TRUE(Leftovers().empty());
        for (const char* Name : { "out.jpg", "f", "version.bin", "online.bin" })
            fs::remove(File(Name));
        fs::remove_all(File("pics"));
    }
}

// As tar does, a verbose line goes to standard error when the picture goes
// to standard output, and to standard output otherwise.
TEST_F(Edges, VerboseLinesNeverGoIntoAPicture)
{
    const struct {
        const char* Script;
        const char* Output;
        bool LineOnError;
    } Cases[] = {
        { "$C -v in.bin - >out.jpg", "/dev/stdout", true },
        { "$C -v in.bin /dev/stdout | cat >out.jpg", "/dev/stdout", true },
        { "$C -v in.bin /dev/fd/1 >>out.jpg", "/dev/fd/1", true },
        { "$C -v in.bin out.jpg", "out.jpg", false },
    };
    const std::string Line = "in.bin: 30000 bytes -> 100 x 100 pixels -> ";
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Script);
        const TProgramResult Result = Sh(Case.Script);
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        EXPECT_EQ(ReadBytes(File("out.jpg")), Picture("in.bin"));
        EXPECT_EQ(Case.LineOnError ? Result.Err : Result.Out, Line + Case.Output + "\n");
        EXPECT_EQ(Case.LineOnError ? Result.Out : Result.Err, "");
        fs::remove(File("out.jpg"));
    }
    const TProgramResult Png = Sh("$C -v --format png in.bin - >out.png && $C --format png in.bin ref.png");
    EXPECT_EQ(Png.Err, Line + "/dev/stdout\n");
    EXPECT_EQ(ReadBytes(File("out.png")), ReadBytes(File("ref.png")));
}

// Root converting into another user's folder places the picture in the
// folder it checked, with the owner of the file it checked, even when that
// user swaps the folder for a link to a folder of root's meanwhile.
TEST_F(Edges, AFolderSwappedForALinkMeanwhileIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::string Big = File("big.bin");
    bool Sized = false;
    ASSERT_NO_FATAL_FAILURE(MakeSparseFile(Big, 1'000'000'000, Sized));
    if (!Sized)
        GTEST_SKIP() << "this file system holds no sparse file that large";
    ASSERT_EQ(::chmod(Folder.Path().c_str(), 0755), 0);
    const std::string As = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const TProgramResult Made = Sh("mkdir -m 700 vault && mkdir user && chown 65534:65534 user && " + As
        + "mkdir user/pics && " + As + "sh -c 'echo old >user/pics/mosaic.jpg'");
    if (Made.ExitCode != 0)
        GTEST_SKIP() << "cannot act as another user here: " << Made.Err;
    // Once the converter has its temporary open in user/pics, the folder is swapped.
    const TProgramResult Result = Sh("$C -j 1 big.bin user/pics/mosaic.jpg & P=$!; "
                                     "until ls -l /proc/$P/fd 2>/dev/null | grep -q user/pics; do :; done; "
        + As + "sh -c 'mv user/pics user/old && ln -s ../vault user/pics'; wait $P");
    EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
    EXPECT_TRUE(NamesIn(Folder.Path() / "vault").empty());
    ASSERT_EQ(Sh("$C big.bin ref.jpg").ExitCode, 0);
    EXPECT_EQ(ReadBytes(File("user/old/mosaic.jpg")), ReadBytes(File("ref.jpg")));
    struct stat Status { };
    ASSERT_EQ(::stat(File("user/old/mosaic.jpg").c_str(), &Status), 0);
    EXPECT_EQ(Status.st_uid, 65534u);
}

// As root, another user's link in a shared sticky folder is not followed, in
// any part of an OUTPUT, of --out-dir or of an input; nor is a stranger's
// FIFO or file planted there written to, and nobody waits for its reader.
TEST_F(Edges, AStrangersLinkInASharedFolderIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(::chmod(Folder.Path().c_str(), 0755), 0);
    fs::create_directory(File("vault"));
    WriteBytes(File("vault/secret"), { 'k', 'e', 'e', 'p' });
    fs::create_directory(File("shared"));
    ASSERT_EQ(::chmod(File("shared").c_str(), 01777), 0);
    const std::string As = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const TProgramResult Made = Sh(As + "ln -s ../vault/secret shared/mosaic.jpg && " + As
        + "ln -s ../vault/new shared/dangling.jpg && " + As + "ln -s ../vault shared/pics && " + As
        + "mkfifo shared/fifo.jpg && " + As + "sh -c 'echo planted >shared/planted.jpg'");
    if (Made.ExitCode != 0)
        GTEST_SKIP() << "cannot act as another user here: " << Made.Err;
    const struct {
        const char* Arguments;
        const char* Shown;
        const char* Format;
        const char* Reason;
    } Cases[] = {
        { "in.bin shared/mosaic.jpg", "shared/mosaic.jpg", CreateErrorFormat, StrangersLinkText },
        { "in.bin shared/dangling.jpg", "shared/dangling.jpg", CreateErrorFormat, StrangersLinkText },
        { "in.bin shared/pics/secret", "shared/pics/secret", CreateErrorFormat, StrangersLinkText },
        // Shown as given, lexically; refused for the link it goes through.
        { "in.bin shared/pics/../vault/new.jpg", "shared/vault/new.jpg", CreateErrorFormat, StrangersLinkText },
        { "-o shared/pics in.bin", "shared/pics/in.jpg", CreateErrorFormat, StrangersLinkText },
        { "shared/pics/secret out.jpg", "shared/pics/secret", OpenErrorFormat, StrangersLinkText },
        { "shared/mosaic.jpg out.jpg", "shared/mosaic.jpg", OpenErrorFormat, StrangersLinkText },
        { "in.bin shared/fifo.jpg", "shared/fifo.jpg", CreateErrorFormat, StrangersFileText },
        { "in.bin shared/planted.jpg", "shared/planted.jpg", CreateErrorFormat, StrangersFileText },
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Arguments);
        const TProgramResult Result = Sh(std::string("timeout 20 $C ") + Case.Arguments);
        EXPECT_EQ(Result.ExitCode, 1);
        std::string Shown = File(Case.Shown);
        if (std::string(Case.Shown) == "vault/new.jpg")
            Shown = File("shared/vault/new.jpg");
        EXPECT_EQ(
            Result.Err, "dravik-convert: " + DisplayText(FileErrorMessage(Case.Format, Shown, Case.Reason)) + "\n");
    }
    EXPECT_TRUE(ReadBytes(File("vault/secret")) == (TBytes { 'k', 'e', 'e', 'p' }));
    EXPECT_EQ(NamesIn(Folder.Path() / "vault"), std::vector<std::string> { "secret" });
    EXPECT_EQ(Text(ReadBytes(File("shared/planted.jpg"))), "planted\n");
    EXPECT_FALSE(fs::exists(File("out.jpg")));
}
