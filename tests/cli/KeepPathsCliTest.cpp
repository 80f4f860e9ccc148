// dravik-convert --keep-paths: each input's folders kept under --out-dir,
// names mapped the careful way tar maps them, and every part of the way
// held to the rules the output folder is.

#include "EdgesShell.h"

#include "platform/Errors.h"
#include "platform/Targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace EdgesShell;
namespace fs = std::filesystem;

namespace {

class KeepPaths : public Edges {
protected:
    KeepPaths()
    {
        for (const char* Name : { "a", "b", "sub", "sub/deep" })
            fs::create_directory(File(Name));
        WriteBytes(File("a/x.bin"), RandomBytes(5000, 3));
        WriteBytes(File("b/x.bin"), RandomBytes(6000, 4));
        WriteBytes(File("sub/deep/y.bin"), RandomBytes(7000, 5));
    }

    // Every file under Top, by its path there, sorted.
    std::vector<std::string> FilesUnder(const std::string& Top) const
    {
        std::vector<std::string> Found;
        for (const auto& Entry : fs::recursive_directory_iterator(File(Top)))
            if (!Entry.is_directory())
                Found.push_back(fs::relative(Entry.path(), File(Top)).string());
        std::sort(Found.begin(), Found.end());
        return Found;
    }
};

struct TKeptCase {
    const char* Title;
    const char* Script;
    // Each picture under out/, and the input it is the picture of.
    std::vector<std::pair<std::string, std::string>> Pictures;
};

} // namespace

// Two inputs of one name in two folders both convert; a name is kept
// relative: "." and empty parts dropped, a leading "/" dropped and every
// part up to the last ".." too, as tar stores names, so no picture lands
// outside the output folder.
TEST_F(KeepPaths, EachInputKeepsItsFolders)
{
    const std::string Here = Folder.Path().relative_path().string();
    const std::vector<TKeptCase> Cases = {
        { "two of one name", "$C --keep-paths -o out a/x.bin b/x.bin in.bin",
            { { "a/x.jpg", "a/x.bin" }, { "b/x.jpg", "b/x.bin" }, { "in.jpg", "in.bin" } } },
        { "dots and slashes", "$C --keep-paths -o out ./a/./x.bin sub//deep/y.bin",
            { { "a/x.jpg", "a/x.bin" }, { "sub/deep/y.jpg", "sub/deep/y.bin" } } },
        { "an absolute name", "$C --keep-paths -o out \"$PWD/a/x.bin\"", { { Here + "/a/x.jpg", "a/x.bin" } } },
        { "up and down", "$C --keep-paths -o out a/../b/x.bin", { { "b/x.jpg", "b/x.bin" } } },
        { "from a folder beside", "cd sub && $C --keep-paths -o ../out ../a/x.bin deep/y.bin",
            { { "a/x.jpg", "a/x.bin" }, { "deep/y.jpg", "sub/deep/y.bin" } } },
        { "a list and standard input",
            "printf 'a/x.bin\\nsub/deep/y.bin\\n' >l; $C --keep-paths -o out --files-from l - <in.bin",
            { { "stdin.jpg", "in.bin" }, { "a/x.jpg", "a/x.bin" }, { "sub/deep/y.jpg", "sub/deep/y.bin" } } },
        { "an array", "$C --keep-paths --format npy -o out/arrays sub/deep/y.bin",
            { { "arrays/sub/deep/y.npy", "sub/deep/y.bin" } } },
    };
    for (const TKeptCase& Case : Cases) {
        SCOPED_TRACE(Case.Title);
        const TProgramResult Result = Sh(Case.Script);
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        EXPECT_EQ(Result.Err, "");
        std::vector<std::string> Expected;
        for (const auto& [Picture, Input] : Case.Pictures) {
            Expected.push_back(Picture);
            const std::string Plain = "plain" + fs::path(Picture).extension().string();
            ASSERT_EQ(Sh("$C " + Input + " " + Plain).ExitCode, 0);
            EXPECT_EQ(ReadBytes(File("out/" + Picture)), ReadBytes(File(Plain))) << Picture;
        }
        std::sort(Expected.begin(), Expected.end());
        EXPECT_EQ(FilesUnder("out"), Expected);
        fs::remove_all(File("out"));
    }
}

// Inputs that come to one kept name are two inputs saved under one name; a
// file planted where a folder should be fails that input alone; a name a
// folder cannot be made for, a record says so in its place.
TEST_F(KeepPaths, WhatCannotBeKeptFailsAlone)
{
    const TShellCase Cases[] = {
        { "one name twice", "$C --keep-paths -j1 -o out a/x.bin b/../a/x.bin in.bin", 1,
            "dravik-convert: Cannot create file \"%F/out/a/x.jpg\". Another input of this batch was already saved "
            "under this name.\n",
            [](const Edges& Run) { EXPECT_TRUE(fs::exists(Run.File("out/in.jpg"))); } },
        { "a file in a folder's place", "mkdir out; echo keep >out/sub; $C --keep-paths -o out sub/deep/y.bin in.bin",
            1, "dravik-convert: Cannot create folder \"%F/out/sub/deep\". Not a directory.\n",
            [](const Edges& Run) {
                EXPECT_EQ(Text(ReadBytes(Run.File("out/sub"))), "keep\n");
                EXPECT_TRUE(fs::exists(Run.File("out/in.jpg")));
            } },
    };
    for (const TShellCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TProgramResult Result = Sh(Case.Script);
        EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Err;
        EXPECT_EQ(Result.Err, WithFolder(Case.Err, Folder.Path().string()));
        Case.Check(*this);
        EXPECT_TRUE(Leftovers("out").empty());
        fs::remove_all(File("out"));
    }
}

// As root, a stranger's link in a shared sticky folder is not followed on
// the way to a kept folder, nor is a folder made through one.
TEST_F(KeepPaths, AStrangersLinkOnTheWayIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(::chmod(Folder.Path().c_str(), 0755), 0);
    fs::create_directory(File("vault"));
    fs::create_directory(File("shared"));
    ASSERT_EQ(::chmod(File("shared").c_str(), 01777), 0);
    const TProgramResult Made = Sh("setpriv --reuid=65534 --regid=65534 --clear-groups ln -s ../vault shared/sub");
    if (Made.ExitCode != 0)
        GTEST_SKIP() << "cannot act as another user here: " << Made.Err;
    const TProgramResult Result = Sh("$C --keep-paths -o shared sub/deep/y.bin a/x.bin");
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Err,
        "dravik-convert: "
            + DisplayText(
                FileErrorMessage("Cannot create folder \"%s\". %s", File("shared/sub/deep"), StrangersLinkText))
            + "\n");
    EXPECT_TRUE(NamesIn(Folder.Path() / "vault").empty());
    EXPECT_TRUE(fs::exists(File("shared/a/x.jpg")));
}

TEST_F(KeepPaths, NeedsAnOutputFolder)
{
    for (const char* Script : { "$C --keep-paths in.bin out.jpg", "$C --keep-paths --info in.bin" }) {
        const TProgramResult Result = Sh(Script);
        EXPECT_EQ(Result.ExitCode, 2) << Script;
        EXPECT_NE(Result.Err.find("option '--keep-paths' needs '--out-dir'"), std::string::npos) << Result.Err;
    }
    EXPECT_FALSE(fs::exists(File("out.jpg")));
}
