// The batch's help desk and memory gate: helpers that cannot help a
// conversion leave it for good, a conversion closes however busy the idle
// workers are, and a file short of memory is tried again with fewer running.

#include "batch/internal/MemoryGate.h"
#include "batch/internal/ReadAheadHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A conversion with bands left that helpers enter and leave at once, able to
// help or not.
class TIdleConversion final : public THelpedJob {
public:
    explicit TIdleConversion(bool CanHelp)
        : Helps(CanHelp)
    {
    }
    int BandsLeft() const noexcept override { return 1000; }
    bool Help() noexcept override
    {
        Entered.fetch_add(1);
        return Helps;
    }

    std::atomic<int> Entered = 0;

private:
    const bool Helps;
};

} // namespace

// A helper that could not help (no memory for its reader) stops, and no
// helper enters that conversion again.
TEST(HelpDesk, AHelperThatCannotHelpLeavesForGood)
{
    TConversionHelpers Desk;
    TIdleConversion Starved(false);
    Desk.Open(&Starved);
    EXPECT_FALSE(Desk.HelpOne());
    EXPECT_FALSE(Desk.HelpOne());
    EXPECT_EQ(Starved.Entered.load(), 1);
    Desk.Close(&Starved);
}

// Idle workers that keep coming back cannot hold a closing conversion open.
TEST(HelpDesk, ClosingWaitsOnlyForTheHelpersInside)
{
    for (int Round = 0; Round < 50; ++Round) {
        TConversionHelpers Desk;
        TIdleConversion Busy(true);
        Desk.Open(&Busy);
        std::atomic<bool> Done = false;
        std::vector<std::thread> Idle;
        for (int Worker = 0; Worker < 4; ++Worker)
            Idle.emplace_back([&] {
                while (!Done.load())
                    Desk.HelpOne();
            });
        while (Busy.Entered.load() < 8) { }
        Desk.Close(&Busy);
        const int Seen = Busy.Entered.load();
        EXPECT_FALSE(Desk.HelpOne());
        EXPECT_EQ(Busy.Entered.load(), Seen);
        Done = true;
        for (std::thread& Thread : Idle)
            Thread.join();
    }
}

// Lower by lower, down to one at a time: only a file short of memory while
// it ran alone is given up.
TEST(MemoryGate, FewerRunAfterEachShortageDownToOne)
{
    TMemoryGate Gate;
    Gate.Open(4);
    EXPECT_FALSE(Gate.Short());
    const bool First = Gate.Enter();
    const bool Second = Gate.Enter();
    const bool Third = Gate.Enter();
    EXPECT_FALSE(First || Second || Third);
    // Short of memory beside two others: tried again, with two at most.
    EXPECT_TRUE(Gate.Leave(true, Third));
    EXPECT_TRUE(Gate.Short());
    EXPECT_FALSE(Gate.Leave(false, Second));
    // Beside the one still running, the retry falls short again: one at a
    // time from then on.
    EXPECT_FALSE(Gate.Enter());
    EXPECT_TRUE(Gate.Leave(true, false));
    EXPECT_FALSE(Gate.Leave(false, First));
    const bool Alone = Gate.Enter();
    EXPECT_TRUE(Alone);
    EXPECT_FALSE(Gate.Leave(true, Alone));
}
