#pragma once

#include "export/Streaming.h"

#include <condition_variable>
#include <mutex>
#include <vector>

// The conversions of a batch that are running without reading threads of
// their own: a thread of the batch with no file left to convert reads bands
// ahead for one of them, so that the last files finish sooner. The bytes
// written are the same.
class TConversionHelpers final : public THelpDesk {
public:
    // Helps one running conversion until it has no band left to take; false
    // when none wants help.
    bool HelpOne() noexcept;

    // A conversion offers itself, and withdraws once no helper is inside.
    void Open(THelpedConversion* Conversion) override;
    void Close(THelpedConversion* Conversion) noexcept override;

private:
    struct TEntry {
        THelpedConversion* Conversion;
        int Helping;
    };
    // The entry to help next, its helper counted; null when none wants help.
    THelpedConversion* Choose();

    std::mutex Guard;
    std::condition_variable Left;
    std::vector<TEntry> Conversions;
};
