// dravik-convert --shard K/N: the shards split the inputs among them, each
// input where the documented hash puts it, whatever the list around it.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

const std::string Converter = DRAVIK_CONVERT;
const std::string Python = "/usr/bin/python3";

// The shard of each name, by the documented rule and Python's own SHA-256:
// the first 8 bytes big-endian, modulo N, plus 1.
constexpr const char* ShardRule = R"(
import hashlib, sys
count = int(sys.argv[1])
for name in sys.argv[2:]:
    print(int.from_bytes(hashlib.sha256(name.encode()).digest()[:8], "big") % count + 1)
)";

std::vector<std::string> Lines(const std::string& Text)
{
    std::vector<std::string> Found;
    for (size_t Start = 0, End = 0; (End = Text.find('\n', Start)) != std::string::npos; Start = End + 1)
        Found.push_back(Text.substr(Start, End - Start));
    return Found;
}

// The names --info describes in Out, in its order.
std::vector<std::string> NamesDescribed(const std::string& Out)
{
    std::vector<std::string> Names;
    for (const std::string& Line : Lines(Out)) {
        const size_t Start = Line.find("\"name\":\"") + 8;
        Names.push_back(Line.substr(Start, Line.find('"', Start) - Start));
    }
    return Names;
}

class Shards : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int File = 0; File < 40; ++File) {
            Names.push_back("in" + std::to_string(File) + ".bin");
            WriteBytes(Folder.File(Names.back()), RandomBytes(30 + File, File));
        }
    }

    TProgramResult Run(std::vector<std::string> Arguments, const std::vector<std::string>& Inputs) const
    {
        Arguments.push_back("--");
        Arguments.insert(Arguments.end(), Inputs.begin(), Inputs.end());
        return RunProgram(Converter, Arguments, Folder.Path().string());
    }

    TTempFolder Folder;
    std::vector<std::string> Names;
};

} // namespace

// Each shard takes, in input order, the inputs the rule gives it, so that
// the shards of one N together take every input once; a batch writes the
// pictures of its shard's inputs and no others.
TEST_F(Shards, TakesTheInputsTheHashGivesIt)
{
    for (const int Count : { 1, 2, 3, 7 }) {
        SCOPED_TRACE(Count);
        std::vector<std::string> Rule = { "-c", ShardRule, std::to_string(Count) };
        Rule.insert(Rule.end(), Names.begin(), Names.end());
        const std::vector<std::string> Expected = Lines(RunProgram(Python, Rule).Out);
        ASSERT_EQ(Expected.size(), Names.size());
        for (int Index = 1; Index <= Count; ++Index) {
            const std::string Shard = std::to_string(Index) + "/" + std::to_string(Count);
            std::vector<std::string> Mine;
            for (size_t Name = 0; Name < Names.size(); ++Name)
                if (Expected[Name] == std::to_string(Index))
                    Mine.push_back(Names[Name]);
            const TProgramResult Described = Run({ "--info", "--shard", Shard }, Names);
            EXPECT_EQ(Described.ExitCode, 0) << Described.Err;
            EXPECT_EQ(NamesDescribed(Described.Out), Mine) << Shard;
            std::filesystem::remove_all(Folder.File("out"));
            EXPECT_EQ(Run({ "--shard=" + Shard, "-o", "out" }, Names).ExitCode, 0);
            std::vector<std::string> Pictures;
            for (const std::string& Name : Mine)
                Pictures.push_back(Name.substr(0, Name.size() - 4) + ".jpg");
            std::sort(Pictures.begin(), Pictures.end());
            EXPECT_EQ(NamesIn(Folder.File("out")), Pictures) << Shard;
        }
    }
}

// A file keeps its shard when the list grows and is reordered; a list is
// sharded as the command line is, and a list that cannot be read fails in
// every shard.
TEST_F(Shards, AFileKeepsItsShardAsTheListGrows)
{
    const std::vector<std::string> First(Names.begin(), Names.begin() + 15);
    std::vector<std::string> Grown(Names.rbegin(), Names.rend());
    std::string List;
    for (const std::string& Name : Grown)
        List += Name + '\n';
    WriteBytes(Folder.File("grown.list"), TBytes(List.begin(), List.end()));
    for (const char* Shard : { "1/3", "2/3", "3/3" }) {
        SCOPED_TRACE(Shard);
        const std::vector<std::string> Before = NamesDescribed(Run({ "--info", "--shard", Shard }, First).Out);
        const TProgramResult Listed = Run({ "--info", "--shard", Shard, "--files-from", "grown.list" }, {});
        std::vector<std::string> After = NamesDescribed(Listed.Out);
        EXPECT_EQ(After, NamesDescribed(Run({ "--info", "--shard", Shard }, Grown).Out));
        const std::set<std::string> Kept(First.begin(), First.end());
        After.erase(
            std::remove_if(After.begin(), After.end(), [&](const std::string& Name) { return !Kept.count(Name); }),
            After.end());
        std::reverse(After.begin(), After.end());
        EXPECT_EQ(After, Before);
        const TProgramResult Missing = Run({ "--shard", Shard, "-o", "out", "--files-from", "missing.list" }, {});
        EXPECT_EQ(Missing.ExitCode, 1);
        EXPECT_NE(Missing.Err.find("missing.list"), std::string::npos) << Missing.Err;
    }
}

TEST_F(Shards, UsageErrors)
{
    const std::vector<std::vector<std::string>> Cases = {
        { "--shard", "0/3", "-o", "out" },
        { "--shard", "4/3", "-o", "out" },
        { "--shard", "1/0", "-o", "out" },
        { "--shard", "1/", "-o", "out" },
        { "--shard", "/3", "-o", "out" },
        { "--shard", "3", "-o", "out" },
        { "--shard", "1/3/4", "-o", "out" },
        { "--shard", "-1/3", "-o", "out" },
        { "--shard", "+1/3", "-o", "out" },
        { "--shard", " 1/3", "-o", "out" },
        { "--shard", "1/1000000001", "-o", "out" },
        { "--shard", "99999999999/99999999999", "-o", "out" },
        { "--shard", "a/b", "-o", "out" },
        { "--shard", "1/2" },
        { "--shard", "1/2", "out.jpg" },
        { "--shard", "1/2", "--info", "--picture", "out.jpg" },
        { "--shard", "1/2", "--compare", "in1.bin" },
        { "--shard" },
    };
    for (const std::vector<std::string>& Arguments : Cases) {
        const TProgramResult Result = Run(Arguments, { "in0.bin" });
        EXPECT_EQ(Result.ExitCode, 2) << Arguments.back();
        EXPECT_NE(Result.Err.find("Try 'dravik-convert --help'"), std::string::npos) << Result.Err;
    }
    EXPECT_FALSE(std::filesystem::exists(Folder.File("out")));
    EXPECT_FALSE(std::filesystem::exists(Folder.File("out.jpg")));
}
