#include "batch/internal/ReadAheadHelpers.h"

#include <algorithm>

namespace {

// A conversion this close to its end is left alone.
constexpr int MinimumBandsToHelp = 8;
constexpr int MaximumHelpers = 2;

} // namespace

void TConversionHelpers::Open(THelpedJob* Conversion)
{
    std::lock_guard Lock(Guard);
    Conversions.push_back({ Conversion, 0, false });
}

void TConversionHelpers::Close(THelpedJob* Conversion) noexcept
{
    std::unique_lock Lock(Guard);
    auto Entry = [&] {
        return std::find_if(
            Conversions.begin(), Conversions.end(), [&](const TEntry& Open) { return Open.Conversion == Conversion; });
    };
    if (const auto Found = Entry(); Found != Conversions.end())
        Found->Withdrawn = true;
    // Others may open meanwhile, moving the entries: each look finds it anew.
    // Withdrawn, the entry gets no new helper, so the wait ends once those
    // inside leave.
    Left.wait(Lock, [&] { return Entry() == Conversions.end() || Entry()->Helping == 0; });
    if (const auto Found = Entry(); Found != Conversions.end())
        Conversions.erase(Found);
}

THelpedJob* TConversionHelpers::Choose()
{
    std::lock_guard Lock(Guard);
    // The conversion with the fewest helpers, and of those the one with the
    // most bands still to read.
    TEntry* Best = nullptr;
    for (TEntry& Entry : Conversions) {
        if (Entry.Withdrawn)
            continue;
        const int ToRead = Entry.Conversion->BandsLeft();
        if (ToRead > MinimumBandsToHelp
            && (!Best || Entry.Helping < Best->Helping
                || (Entry.Helping == Best->Helping && ToRead > Best->Conversion->BandsLeft())))
            Best = &Entry;
    }
    if (!Best || Best->Helping >= MaximumHelpers)
        return nullptr;
    ++Best->Helping;
    return Best->Conversion;
}

bool TConversionHelpers::HelpOne() noexcept
{
    THelpedJob* const Chosen = Choose();
    if (!Chosen)
        return false;
    const bool Helped = Chosen->Help();
    {
        std::lock_guard Lock(Guard);
        for (TEntry& Entry : Conversions)
            if (Entry.Conversion == Chosen) {
                --Entry.Helping;
                Entry.Withdrawn = Entry.Withdrawn || !Helped;
            }
    }
    Left.notify_all();
    return Helped;
}
