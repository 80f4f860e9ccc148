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
    // when none wants help, or when the calling thread could not help it
    // (short of memory, say): the thread then stops helping, and no helper
    // chooses that conversion again.
    bool HelpOne() noexcept;

    // A conversion offers itself; on Close it is withdrawn at once, so that
    // no helper enters it again, and Close returns once none is inside.
    void Open(THelpedConversion* Conversion) override;
    void Close(THelpedConversion* Conversion) noexcept override;

private:
    struct TEntry {
        THelpedConversion* Conversion;
        int Helping;
        // Closing, or refused by a helper that could not help it.
        bool Withdrawn;
    };
    // The entry to help next, its helper counted; null when none wants help.
    THelpedConversion* Choose();

    std::mutex Guard;
    std::condition_variable Left;
    std::vector<TEntry> Conversions;
};
