#include "batch/internal/ReadAheadHelpers.h"

#include <algorithm>

namespace {

// A conversion this close to its end is left alone.
constexpr int MinimumBandsToHelp = 8;
constexpr int MaximumHelpers = 2;

} // namespace

void TConversionHelpers::Open(THelpedConversion* Conversion)
{
    std::lock_guard Lock(Guard);
    Conversions.push_back({ Conversion, 0 });
}

void TConversionHelpers::Close(THelpedConversion* Conversion) noexcept
{
    std::unique_lock Lock(Guard);
    auto Entry = [&] {
        return std::find_if(
            Conversions.begin(), Conversions.end(), [&](const TEntry& Open) { return Open.Conversion == Conversion; });
    };
    // Others may open meanwhile, moving the entries: each look finds it anew.
    Left.wait(Lock, [&] { return Entry() == Conversions.end() || Entry()->Helping == 0; });
    if (const auto Found = Entry(); Found != Conversions.end())
        Conversions.erase(Found);
}

THelpedConversion* TConversionHelpers::Choose()
{
    std::lock_guard Lock(Guard);
    // The conversion with the fewest helpers, and of those the one with the
    // most bands still to read.
    TEntry* Best = nullptr;
    for (TEntry& Entry : Conversions) {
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
    THelpedConversion* const Chosen = Choose();
    if (!Chosen)
        return false;
    Chosen->Help();
    {
        std::lock_guard Lock(Guard);
        for (TEntry& Entry : Conversions)
            if (Entry.Conversion == Chosen)
                --Entry.Helping;
    }
    Left.notify_all();
    return true;
}
