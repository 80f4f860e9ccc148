// dravik-convert as a user runs it: parallel batches and huge inputs.

#include "TestSupport.h"

#include "convert/Conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using namespace TestSupport;

namespace {

// Outputs[i] holds the bytes of the file called Names[i], so comparing both vectors of two runs
// compares their whole output folders, names and contents.
struct TBatchRun {
    TProgramResult Result;
    std::vector<std::string> Names;
    std::vector<TBytes> Outputs;
};

// Makes the folder Name under Folder, runs the program into it and reads back what is there
// afterwards. Name must be new for each run: create_directory accepts an existing folder, and
// pictures from an earlier run would then be counted as this one's.
TBatchRun RunBatch(const TTempFolder& Folder, const std::string& Name, const std::vector<std::string>& Options,
    const std::vector<std::string>& Inputs)
{
    const std::string OutDir = Folder.File(Name);
    std::vector<std::string> Arguments = Options;
    Arguments.insert(Arguments.end(), { "--out-dir", OutDir });
    Arguments.insert(Arguments.end(), Inputs.begin(), Inputs.end());
    TBatchRun Run;
    std::filesystem::create_directory(OutDir);
    Run.Result = RunProgram(DRAVIK_CONVERT, Arguments);
    Run.Names = NamesIn(OutDir);
    for (const std::string& Output : Run.Names)
        Run.Outputs.push_back(ReadBytes(OutDir + "/" + Output));
    return Run;
}

} // namespace

// Files of many sizes, a missing one and a repeated name in the middle: every
// job count gives the same files, the same messages in input order and the
// same exit status as one file at a time.
TEST(ParallelBatch, MatchesAOneAtATimeRun)
{
    TTempFolder Folder;
    std::vector<std::string> Inputs;
    // The 4000000 bytes of in3 come before the 30000 of in4, so with several threads a later input
    // can be done first, and messages printed as conversions end would be out of order.
    const size_t Sizes[] = { 0, 1, 300, 4000000, 30000, 777777, 13, 2000000, 100000, 5, 1500000, 64 };
    for (size_t Index = 0; Index < std::size(Sizes); ++Index) {
        Inputs.push_back(Folder.File("in" + std::to_string(Index) + ".bin"));
        WriteBytes(Inputs.back(), RandomBytes(Sizes[Index], static_cast<uint32_t>(Index)));
    }
    Inputs.insert(Inputs.begin() + 3, Folder.File("missing.bin"));
    // A failed input leaves its output name to a later one.
    Inputs.insert(Inputs.begin() + 4, Folder.File("gone/in5.bin"));
    std::filesystem::create_directory(Folder.File("other"));
    WriteBytes(Folder.File("other/in1.bin"), RandomBytes(999, 77));
    // in1.bin stands earlier in the list and takes in1.jpg, so this is the input that gets
    // refused.
    Inputs.insert(Inputs.begin() + 7, Folder.File("other/in1.bin"));
    // Other names of one file: its exclusive lock must not fail the second.
    std::filesystem::create_symlink("in3.bin", Folder.File("alias.bin"));
    std::filesystem::create_hard_link(Folder.File("in3.bin"), Folder.File("twin.bin"));
    Inputs.insert(Inputs.begin() + 5, Folder.File("alias.bin"));
    // With this the list runs in0, in1, in2, missing, gone/in5, alias, twin, in3, in4, other/in1,
    // in5 and on to in11: 17 inputs, the three names of one file side by side.
    Inputs.insert(Inputs.begin() + 6, Folder.File("twin.bin"));

    const TBatchRun Single = RunBatch(Folder, "single", { "-v", "-j", "1" }, Inputs);
    EXPECT_EQ(Single.Result.ExitCode, 1);
    // The twelve sizes plus alias.jpg and twin.jpg make 14; the two missing inputs and the refused
    // other/in1.bin add nothing.
    EXPECT_EQ(Single.Names.size(), std::size(Sizes) + 2);
    EXPECT_NE(Single.Result.Err.find("missing.bin"), std::string::npos) << Single.Result.Err;
    EXPECT_NE(Single.Result.Err.find("gone/in5.bin"), std::string::npos) << Single.Result.Err;
    EXPECT_NE(Single.Result.Out.find("in5.bin: 777777 bytes"), std::string::npos) << Single.Result.Out;
    EXPECT_TRUE(Single.Result.Out.starts_with("1 thread: -j 1\n")) << Single.Result.Out;
    EXPECT_NE(Single.Result.Err.find("already saved under this name"), std::string::npos) << Single.Result.Err;
    for (const std::vector<std::string>& Options :
        { std::vector<std::string> { "-v", "-j", "4" }, { "-v", "--jobs=13" }, { "-v", "-j3" }, { "-v" } }) {
        // Gives run34, run2--jobs=13, run2-j3 and run1-v, so no two runs share an output folder.
        const std::string Name = "run" + std::to_string(Options.size()) + Options.back();
        SCOPED_TRACE(Name);
        const TBatchRun Parallel = RunBatch(Folder, Name, Options, Inputs);
        EXPECT_EQ(Parallel.Result.ExitCode, Single.Result.ExitCode);
        EXPECT_EQ(Parallel.Names, Single.Names);
        EXPECT_TRUE(Parallel.Outputs == Single.Outputs);
        // The verbose lines name the output folder, which differs per run;
        // the first says how many threads the run has, and why.
        std::string Expected = WithoutThreadsLine(Single.Result.Out);
        // 8 is the length of "/single/". The loop ends because the text put in never contains
        // "/single/" again.
        for (size_t At; (At = Expected.find("/single/")) != std::string::npos;)
            Expected.replace(At, 8, "/" + Name + "/");
        EXPECT_EQ(WithoutThreadsLine(Parallel.Result.Out), Expected);
        std::string ExpectedErr = Single.Result.Err;
        for (size_t At; (At = ExpectedErr.find("/single/")) != std::string::npos;)
            ExpectedErr.replace(At, 8, "/" + Name + "/");
        EXPECT_EQ(Parallel.Result.Err, ExpectedErr);
    }
}

TEST(ParallelBatch, RefusesABadJobCount)
{
    for (const std::vector<std::string>& Arguments : { std::vector<std::string> { "-j", "0" }, { "-j", "x" }, { "-j" },
             { "--jobs=-1" }, { "-j", "99999" }, { "-j2x" } }) {
        std::vector<std::string> Full = Arguments;
        // A missing input alone would end with status 1, so the 2 expected below shows that the
        // job count was refused first.
        Full.insert(Full.end(), { "--out-dir", "/nonexistent", "input" });
        // In front, "-j" would take "--out-dir" as its value; as the last word it has none.
        if (Arguments.size() == 1 && Arguments[0] == "-j")
            Full = { "--out-dir", "/nonexistent", "input", "-j" };
        const TProgramResult Result = RunProgram(DRAVIK_CONVERT, Full);
        EXPECT_EQ(Result.ExitCode, 2) << Arguments[0];
        EXPECT_NE(Result.Err.find("dravik-convert: "), std::string::npos);
    }
}

TEST(ParallelBatch, HelpDescribesJobs)
{
    const TProgramResult Result = RunProgram(DRAVIK_CONVERT, { "--help" });
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_NE(Result.Out.find("-j, --jobs N"), std::string::npos) << Result.Out;
}

TEST(HugeInput, AFileJustPastTheLimitIsRefusedAtOnce)
{
    TTempFolder Folder;
    const std::string Input = Folder.File("huge.bin");
    WriteBytes(Input, {});
    // truncate lengthens the file without writing data, so on a file system with sparse files it
    // takes hardly any space.
    ASSERT_EQ(::truncate(Input.c_str(), MaxInputSize + 1), 0);
    const TProgramResult Result = RunProgram(DRAVIK_CONVERT, { Input, Folder.File("huge.jpg") });
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Err,
        "dravik-convert: Cannot convert file \"" + Input + "\". The file is too large to convert: the limit is "
            + std::to_string(MaxInputSize) + " bytes.\n");
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "huge.bin" }));
}

// A sparse file of 6 GB: all zero bytes, so a picture wholly black.
TEST(HugeInput, ASixGigabyteFileConverts)
{
    TTempFolder Folder;
    const std::string Input = Folder.File("six.bin");
    // Past the 32-bit range: a size cut to 32 bits would come out as 1705032704 and give a smaller
    // picture.
    constexpr int64_t Size = 6'000'000'000;
    WriteBytes(Input, {});
    ASSERT_EQ(::truncate(Input.c_str(), Size), 0);
    const TProgramResult Result = RunProgram(DRAVIK_CONVERT, { "-v", Input, Folder.File("six.jpg") });
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    const TPictureSize Picture = PictureSizeFor(Size);
    EXPECT_NE(
        Result.Out.find(std::to_string(Picture.Width) + " x " + std::to_string(Picture.Height)), std::string::npos)
        << Result.Out;

    // The frame header gives the size; the stream ends with its marker.
    const TBytes Jpeg = ReadBytes(Folder.File("six.jpg"));
    ASSERT_GT(Jpeg.size(), 1000u);
    EXPECT_EQ(Jpeg[Jpeg.size() - 2], 0xFF);
    EXPECT_EQ(Jpeg[Jpeg.size() - 1], 0xD9);
    size_t At = 2;
    // From just after the two-byte start marker, this steps from segment to segment: two bytes of
    // marker, then a big-endian length that counts itself. A length of 16 at offset 2 leads to 2 +
    // 2 + 16 = 20. The bound on At + 9 keeps the reads here and below inside the data.
    while (At + 9 < Jpeg.size() && !(Jpeg[At] == 0xFF && Jpeg[At + 1] == 0xC0))
        At += 2 + (size_t { Jpeg[At + 2] } << 8 | Jpeg[At + 3]);
    // The loop also stops when the data runs out; only this tells a frame header found from none.
    ASSERT_LT(At + 9, Jpeg.size());
    // Height comes before width, each with its high byte first: 0x04 0x83 is 1155.
    EXPECT_EQ(int { Jpeg[At + 5] } << 8 | Jpeg[At + 6], Picture.Height);
    EXPECT_EQ(int { Jpeg[At + 7] } << 8 | Jpeg[At + 8], Picture.Width);
}
