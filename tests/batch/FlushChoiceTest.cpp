// How a batch flushes its groups: the file system's flush while it is
// cheap, each file's own flush while another writer makes the other slow,
// and back again.

#include "batch/internal/FlushChoice.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs Groups groups of 10 files through Choice, each way costing a file
// what Cost says for the group's number; returns the ways taken.
template <typename TCost> std::vector<TFlushWay> Flush(TFlushChoice& Choice, int First, int Groups, TCost Cost)
{
    std::vector<TFlushWay> Ways;
    for (int Group = First; Group < First + Groups; ++Group) {
        const TFlushWay Way = Choice.Next();
        Ways.push_back(Way);
        Choice.Took(Way, 10, 10 * Cost(Way, Group));
    }
    return Ways;
}

int CountOf(const std::vector<TFlushWay>& Ways, TFlushWay Way)
{
    int Count = 0;
    for (const TFlushWay Taken : Ways)
        Count += Taken == Way;
    return Count;
}

} // namespace

TEST(FlushChoice, AQuietFileSystemIsFlushedWhole)
{
    TFlushChoice Choice;
    const auto Ways
        = Flush(Choice, 0, 500, [](TFlushWay Way, int) { return Way == TFlushWay::FileSystem ? 1.0 : 4.0; });
    EXPECT_EQ(CountOf(Ways, TFlushWay::EachFile), 0);
}

TEST(FlushChoice, ABusyOneFileByFileUntilItIsQuietAgain)
{
    TFlushChoice Choice;
    // The file system's flush costs 1 until group 20, 50 until group 200, then 1 again.
    const auto Cost = [](TFlushWay Way, int Group) {
        if (Way == TFlushWay::EachFile)
            return 4.0;
        return Group >= 20 && Group < 200 ? 50.0 : 1.0;
    };
    const auto Quiet = Flush(Choice, 0, 20, Cost);
    const auto Busy = Flush(Choice, 20, 180, Cost);
    const auto Again = Flush(Choice, 200, 200, Cost);
    EXPECT_EQ(CountOf(Quiet, TFlushWay::EachFile), 0);
    // A few groups to notice, a try now and then.
    EXPECT_GE(CountOf(Busy, TFlushWay::EachFile), 150);
    EXPECT_GE(CountOf(Again, TFlushWay::FileSystem), 160);
    EXPECT_EQ(Again.back(), TFlushWay::FileSystem);
}

TEST(FlushChoice, TriesThatLoseGrowRare)
{
    TFlushChoice Choice;
    // Slowed by others, the file system's flush still costs less than each file's.
    const auto Cost = [](TFlushWay Way, int Group) {
        if (Way == TFlushWay::EachFile)
            return 40.0;
        return Group < 10 ? 1.0 : 10.0;
    };
    const auto Ways = Flush(Choice, 0, 1000, Cost);
    // Tries wait 4, 8, 16, then 32 groups.
    EXPECT_LE(CountOf(Ways, TFlushWay::EachFile), 1000 / 32 + 4);
}
