#include "batch/internal/FlushChoice.h"

#include <algorithm>

namespace {

// The weight of a group's cost in the recent cost.
constexpr double RecentWeight = 0.25;
// A way costing this many times its least is slowed by others' writes.
constexpr double SlowedDown = 2;
// Groups between two tries of the other way, at first and at the most.
constexpr size_t FirstGroupsBetween = 4;
constexpr size_t LastGroupsBetween = 32;

TFlushWay Other(TFlushWay Way) { return Way == TFlushWay::FileSystem ? TFlushWay::EachFile : TFlushWay::FileSystem; }

} // namespace

TFlushWay TFlushChoice::Next() { return Trying ? Other(Current) : Current; }

void TFlushChoice::Took(TFlushWay Way, size_t Files, double Seconds)
{
    if (Files == 0)
        return;
    TCost& Cost = CostOf(Way);
    const double PerFile = Seconds / static_cast<double>(Files);
    Cost.Recent = Cost.Recent < 0 ? PerFile : Cost.Recent + RecentWeight * (PerFile - Cost.Recent);
    Cost.Least = Cost.Least < 0 ? PerFile : std::min(Cost.Least, PerFile);
    if (Trying) {
        // The way tried takes over when its group cost less than the other
        // way lately; a try that loses waits twice as long for the next.
        Trying = false;
        GroupsSinceTry = 0;
        const bool Won = PerFile < CostOf(Current).Recent;
        GroupsBetween = Won ? FirstGroupsBetween : std::min(GroupsBetween * 2, LastGroupsBetween);
        if (Won)
            Current = Way;
        return;
    }
    ++GroupsSinceTry;
    // The file system's flush is left only once others' writes slow it down.
    const bool Slowed = Current == TFlushWay::EachFile || Cost.Recent > SlowedDown * Cost.Least;
    Trying = Slowed && GroupsSinceTry >= GroupsBetween;
}
