#pragma once

#include "export/Streaming.h"

#include <condition_variable>
#include <mutex>
#include <vector>

// The pipelines of a batch's conversions that run without threads of their
// own: a thread of the batch with no file left to convert joins one of them,
// so that the last files finish sooner. The bytes written are the same.
class TConversionHelpers final : public TPipelineDesk {
public:
    // Helps one running pipeline until it has no range left to take; false
    // when none wants help, or when the calling thread could not help it
    // (short of memory, say): the thread then stops helping, and no helper
    // chooses that conversion again.
    bool HelpOne() noexcept;

    // A pipeline offers itself; on Close it is withdrawn at once, so that
    // no helper enters it again, and Close returns once none is inside.
    void Open(THelpedJob* Conversion) override;
    void Close(THelpedJob* Conversion) noexcept override;

private:
    struct TEntry {
        THelpedJob* Conversion;
        int Helping;
        // Closing, or refused by a helper that could not help it.
        bool Withdrawn;
    };
    // The entry to help next, its helper counted; null when none wants help.
    THelpedJob* Choose();

    std::mutex Guard;
    std::condition_variable Left;
    std::vector<TEntry> Conversions;
};
