// dravik-convert and the files it reads, from a shell: names that lead to
// pipes, files whose size the system does not know.

#include "EdgesShell.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(Encoded(Case.LineOnError ? Result.Err : Result.Out, "JPEG"), Line + Case.Output + "\n");
        EXPECT_EQ(Case.LineOnError ? Result.Out : Result.Err, "");
        fs::remove(File("out.jpg"));
    }
    const TProgramResult Png = Sh("$C -v --format png in.bin - >out.png && $C --format png in.bin ref.png");
    EXPECT_EQ(Encoded(Png.Err, "PNG"), Line + "/dev/stdout\n");
    EXPECT_EQ(ReadBytes(File("out.png")), ReadBytes(File("ref.png")));
}
