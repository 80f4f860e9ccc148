// The sets a batch remembers files and names in: every key added is found,
// across the merges of recent keys into the sorted ones, and no other.

#include "TestSupport.h"

#include "batch/CompactSet.h"
#include "batch/InputIdentities.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <random>
#include <unistd.h>

using namespace TestSupport;

TEST(CompactSet, FindsEveryKeyAddedAndNoOther)
{
    std::mt19937_64 Random(3);
    std::vector<uint64_t> Keys;
    TCompactSet<uint64_t> Set;
    // Past several merges, with keys added twice.
    for (int Index = 0; Index < 5000; ++Index) {
        Keys.push_back(Random() | 1);
        Set.Add(Keys.back());
        if (Index % 7 == 0)
            Set.Add(Keys[static_cast<size_t>(Index) / 2]);
    }
    EXPECT_EQ(Set.Size(), Keys.size());
    for (const uint64_t Key : Keys)
        EXPECT_TRUE(Set.Contains(Key)) << Key;
    for (const uint64_t Key : Keys)
        EXPECT_FALSE(Set.Contains(Key & ~uint64_t { 1 })) << Key;
}

// A target is held when it is one of the files added, under any name.
TEST(InputIdentities, HoldsTheFilesAddedUnderEveryName)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("input.bin"), { 1 });
    WriteBytes(Folder.File("listed.txt"), { 2 });
    WriteBytes(Folder.File("other.bin"), { 3 });
    std::filesystem::create_symlink("input.bin", Folder.File("link.jpg"));
    TInputIdentities Identities;
    Identities.AddFile(Folder.File("input.bin"));
    Identities.AddFile(Folder.File("missing.bin"));
    const int List = ::open(Folder.File("listed.txt").c_str(), O_RDONLY);
    Identities.AddOpen(List);
    ::close(List);
    for (const char* Name : { "input.bin", "link.jpg", "listed.txt" })
        EXPECT_TRUE(Identities.HoldsTarget(Folder.File(Name))) << Name;
    for (const char* Name : { "other.bin", "missing.bin", "new.jpg" })
        EXPECT_FALSE(Identities.HoldsTarget(Folder.File(Name))) << Name;
}

// Names looked at together, on several threads for a long list: every file
// that exists is held, by its links too, and nothing else.
TEST(InputIdentities, AddsManyFilesAtOnce)
{
    TTempFolder Folder;
    std::vector<std::string> Names;
    for (int Index = 0; Index < 5000; ++Index) {
        Names.push_back(Folder.File("in-" + std::to_string(Index) + ".bin"));
        if (Index % 3 != 0)
            WriteBytes(Names.back(), { static_cast<uint8_t>(Index) });
    }
    std::filesystem::create_symlink("in-1.bin", Folder.File("link.jpg"));
    TInputIdentities Identities;
    Identities.AddFiles(Names);
    Identities.AddFiles({});
    for (int Index = 0; Index < 5000; Index += 7)
        EXPECT_EQ(Identities.HoldsTarget(Names[static_cast<size_t>(Index)]), Index % 3 != 0) << Index;
    EXPECT_TRUE(Identities.HoldsTarget(Folder.File("link.jpg")));
    // A file made after the look is not among them.
    WriteBytes(Names[0], { 1 });
    EXPECT_FALSE(Identities.HoldsTarget(Names[0]));
}
