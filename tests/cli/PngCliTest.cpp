// dravik-convert writing PNGs: names, options and the same pictures as the
// engine's own export.

#include "PngDecode.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

const std::string Converter = DRAVIK_CONVERT;

// Sorted because directory_iterator gives the entries in no set order, while the caller compares
// with a fixed list.
std::vector<std::string> NamesIn(const std::string& Folder)
{
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
        Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

} // namespace

// The same three inputs go through a batch twice, plain and with --cells. The pictures of the two
// inputs that hold data are decoded and compared with ones the model functions compute from the
// input, not with stored files.
TEST(PngCli, OutDirNamesEndInPngAndHoldTheMosaic)
{
    TTempFolder Folder;
    const TBytes Song = RandomBytes(400'000, 21);
    const TBytes Notes = RandomBytes(30'000, 22);
    WriteBytes(Folder.File("song.mp3"), Song);
    WriteBytes(Folder.File("notes.txt"), Notes);
    WriteBytes(Folder.File("empty"), {});
    for (const bool Cells : { false, true }) {
        SCOPED_TRACE(Cells ? "--cells" : "pixels");
        std::vector<std::string> Arguments = { "--format", "png", "-o", Folder.File("out") };
        if (Cells)
            Arguments.push_back("--cells");
        for (const char* Name : { "song.mp3", "notes.txt", "empty" })
            Arguments.push_back(Folder.File(Name));
        // Made anew here and removed at the end of the round: both rounds use the same names, so
        // pictures left by the first could pass for those of --cells.
        std::filesystem::create_directory(Folder.File("out"));
        const TProgramResult Result = RunProgram(Converter, Arguments);
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        EXPECT_EQ(Result.Err, "");
        // The extension is replaced, not appended: song.mp3 gives song.png, and empty, which has
        // none, gives empty.png.
        EXPECT_EQ(NamesIn(Folder.File("out")), (std::vector<std::string> { "empty.png", "notes.png", "song.png" }));
        auto Expected
            = [&](const TBytes& Input) { return Cells ? ModelCells(ModelMosaic(Input)) : ModelMosaic(Input); };
        ExpectPicture(DecodePng(ReadBytes(Folder.File("out/song.png"))), Expected(Song));
        ExpectPicture(DecodePng(ReadBytes(Folder.File("out/notes.png"))), Expected(Notes));
        // An input of no bytes succeeds and gets its file, but that file is empty too, so there is
        // nothing to decode.
        EXPECT_TRUE(ReadBytes(Folder.File("out/empty.png")).empty());
        std::filesystem::remove_all(Folder.File("out"));
    }
}

// Two runs, one file at a time and all at once, write the same bytes.
TEST(PngCli, RunsWriteTheSameBytes)
{
    TTempFolder Folder;
    std::vector<std::string> Inputs;
    for (int File = 0; File < 6; ++File) {
        Inputs.push_back(Folder.File("in" + std::to_string(File) + ".bin"));
        // Sizes run from 200,000 to 204,995 bytes and seeds from 30 to 35, so the inputs differ
        // and a picture saved under another's name would show.
        WriteBytes(Inputs.back(), RandomBytes(200'000 + 999 * File, 30 + File));
    }
    for (const char* Jobs : { "1", "8" }) {
        // Eight jobs are more than the six inputs, so the limit lets all of them run at once. The
        // results go to j1 and j8.
        std::vector<std::string> Arguments
            = { "--format", "png", "-j", Jobs, "-o", Folder.File(std::string("j") + Jobs) };
        Arguments.insert(Arguments.end(), Inputs.begin(), Inputs.end());
        std::filesystem::create_directory(Folder.File(std::string("j") + Jobs));
        EXPECT_EQ(RunProgram(Converter, Arguments).ExitCode, 0);
    }
    for (int File = 0; File < 6; ++File) {
        const std::string Name = "/in" + std::to_string(File) + ".png";
        EXPECT_EQ(ReadBytes(Folder.File("j1") + Name), ReadBytes(Folder.File("j8") + Name)) << Name;
    }
}

TEST(PngCli, UsageErrors)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("in.bin"), RandomBytes(3000, 1));
    // --cells is refused with a JPEG, whether the format follows from the name out.jpg or is given
    // by --format. The last case stops before the option's value.
    const std::vector<std::vector<std::string>> Cases = {
        { "--cells", Folder.File("in.bin"), Folder.File("out.jpg") },
        { "--format", "jpeg", "--cells", Folder.File("in.bin"), Folder.File("out.jpg") },
        { "--format", "gif", Folder.File("in.bin"), Folder.File("out.gif") },
        { "--format" },
    };
    for (const std::vector<std::string>& Arguments : Cases) {
        const TProgramResult Result = RunProgram(Converter, Arguments);
        EXPECT_EQ(Result.ExitCode, 2) << Arguments[0] << " " << Arguments[1];
        EXPECT_NE(Result.Err.find("Try 'dravik-convert --help'"), std::string::npos) << Result.Err;
    }
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "in.bin" }));
}

TEST(PngCli, HelpNamesTheOptions)
{
    // Help that was asked for goes to standard output with exit code 0, whereas a usage error
    // exits with 2 and writes to standard error.
    const TProgramResult Result = RunProgram(Converter, { "--help" });
    EXPECT_EQ(Result.ExitCode, 0);
    for (const char* Option : { "--format", "--cells", "--files-from", "--null" })
        EXPECT_NE(Result.Out.find(Option), std::string::npos) << Option;
}
