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
        // The writer has written and gone before the converter opens the
        // FIFO (the shell holds it open to keep the bytes): a second open to
        // wait for a writer would wait for ever.
        { "FIFO whose writer has come and gone", "mkfifo f; cat in.bin >f & exec 3<f; wait; timeout 60 $C f out.jpg", 0,
            "", Holds("out.jpg", "in.bin") },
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
        { "a deleted file through /proc", "cp in.bin gone.bin; exec 5<gone.bin; rm gone.bin; $C /dev/fd/5 out.jpg", 0,
            "", Holds("out.jpg", "in.bin") },
        { "a folder through /proc", "$C in.bin /proc/self/cwd/out.jpg", 0, "", Holds("out.jpg", "in.bin") },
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
    // The line ends with how the picture was encoded.
    const auto Encoded = [](std::string Text, const std::string& Encoder) {
        const size_t At = Text.rfind(" (" + Encoder + " by ");
        return At == std::string::npos ? Text : Text.erase(At, Text.rfind(')') + 1 - At);
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Script);
        const TProgramResult Result = Sh(Case.Script);
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        EXPECT_EQ(ReadBytes(File("out.jpg")), Picture("in.bin"));
        EXPECT_EQ(
            Encoded(WithoutThreadsLine(Case.LineOnError ? Result.Err : Result.Out), "JPEG"), Line + Case.Output + "\n");
        EXPECT_EQ(Case.LineOnError ? Result.Out : Result.Err, "");
        fs::remove(File("out.jpg"));
    }
    const TProgramResult Png = Sh("$C -v --format png in.bin - >out.png && $C --format png in.bin ref.png");
    EXPECT_EQ(Encoded(WithoutThreadsLine(Png.Err), "PNG"), Line + "/dev/stdout\n");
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
    struct stat Status = {};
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

// A batch never replaces one of its own inputs or lists: a target that is
// any file the batch reads is refused as the input itself is, and the batch
// goes on. Inputs ahead count as well as those converted, lists read ahead
// too, however far.
TEST_F(Edges, ABatchNeverReplacesItsOwnInputsOrLists)
{
    std::string Fillers;
    for (int Index = 0; Index < 300; ++Index) {
        Fillers += "f" + std::to_string(Index) + ".bin\n";
        WriteBytes(File("f" + std::to_string(Index) + ".bin"), { 'f' });
    }
    WriteBytes(File("fillers"), TBytes(Fillers.begin(), Fillers.end()));
    const struct {
        const char* Name;
        const char* Script;
        std::vector<const char*> Kept;
    } Cases[] = {
        { "a later input", "$C -o . b.bin b.jpg", { "b.jpg" } },
        { "an earlier input", "$C -o . b.jpg b.bin", { "b.jpg" } },
        { "the shell's order", "$C -o . *.bin *.jpg", { "b.jpg", "names.jpg" } },
        { "a list", "$C --files-from names.jpg -o .", { "names.jpg" } },
        { "a later entry of a list", "$C --files-from two.list -o .", { "b.jpg" } },
        { "an entry past the window",
            "(echo b.bin; cat fillers; echo b.jpg) >long.list; $C -j 2 --files-from long.list -o .", { "b.jpg" } },
        // A list on a pipe is not read ahead: its entries count once read.
        { "a list on a pipe", "printf 'b.jpg\\nb.bin\\n' | $C --files-from - -o .", { "b.jpg" } },
        { "standard input", "$C -o . b.bin - <b.jpg", { "b.jpg" } },
        { "a link to an input", "ln -s ../b.jpg pics/b.jpg; $C -o pics b.bin b.jpg", { "b.jpg" } },
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        WriteBytes(File("b.bin"), RandomBytes(6000, 4));
        WriteBytes(File("b.jpg"), RandomBytes(5000, 5));
        WriteBytes(File("names.jpg"), { 'n', 'a', 'm', 'e', 's', '.', 'b', 'i', 'n', '\n' });
        WriteBytes(File("names.bin"), RandomBytes(3000, 6));
        WriteBytes(File("two.list"), { 'b', '.', 'b', 'i', 'n', '\n', 'b', '.', 'j', 'p', 'g', '\n' });
        fs::create_directory(File("pics"));
        std::vector<TBytes> Before;
        for (const char* Name : Case.Kept)
            Before.push_back(ReadBytes(File(Name)));
        const TProgramResult Result = Sh(Case.Script);
        EXPECT_EQ(Result.ExitCode, 1) << Result.Err;
        for (size_t Index = 0; Index < Case.Kept.size(); ++Index) {
            EXPECT_EQ(ReadBytes(File(Case.Kept[Index])), Before[Index]) << Case.Kept[Index];
            EXPECT_NE(
                Result.Err.find("/" + std::string(Case.Kept[Index]) + "\". It is the input file.\n"), std::string::npos)
                << Result.Err;
        }
        for (const std::string& Line : Lines(Result.Err))
            EXPECT_NE(Line.find("It is the input file."), std::string::npos) << Line;
        fs::remove_all(File("pics"));
    }
}

// Two output names that lead to one file (a link out/a.jpg -> b.jpg) are one
// name: the second input is refused as two inputs saved under one name are,
// and every -j gives the files and messages of -j 1.
TEST_F(Edges, TwoNamesOfOneTargetAreOneName)
{
    WriteBytes(File("a.bin"), RandomBytes(40'000, 6));
    WriteBytes(File("b.bin"), RandomBytes(40'000, 7));
    for (const char* Jobs : { "1", "2", "4", "8" }) {
        for (const char* Link : { "b.jpg", "../out/./b.jpg" }) {
            SCOPED_TRACE(std::string(Jobs) + " " + Link);
            fs::remove_all(File("out"));
            fs::create_directory(File("out"));
            // A link is written through only to a file that exists.
            WriteBytes(File("out/b.jpg"), { 'o', 'l', 'd' });
            fs::create_symlink(Link, File("out/a.jpg"));
            const TProgramResult Result = Sh(std::string("$C -j ") + Jobs + " -o out a.bin b.bin");
            EXPECT_EQ(Result.ExitCode, 1);
            EXPECT_EQ(Result.Err,
                "dravik-convert: Cannot create file \"" + File("out/b.jpg")
                    + "\". Another input of this batch was already saved under this name.\n");
            EXPECT_EQ(ReadBytes(File("out/b.jpg")), Picture("a.bin"));
            EXPECT_TRUE(fs::is_symlink(File("out/a.jpg")));
        }
    }
}
