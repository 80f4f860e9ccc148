#pragma once

// --shard K/N: a stable share of a batch's inputs, by a hash of each name.

#include "batch/Batch.h"

#include <cstdint>
#include <string>

// Shard Index of Count, counted from 1 as split -n K/N, a Slurm job array
// started at 1 and GNU parallel's {%} and {#} count.
struct TShard {
    uint32_t Index = 1;
    uint32_t Count = 1;
};

// The largest N.
inline constexpr uint32_t ShardLimit = 1'000'000'000;

// Reads "K/N", decimal, 1 <= K <= N <= ShardLimit; false for anything else.
bool ParseShard(const std::string& Text, TShard& Shard);

// The shard, 1 to Count, of an input's name as given: the first eight bytes
// of the SHA-256 of the name's bytes, read as a big-endian number, modulo
// Count, plus one. It depends on nothing but the name and Count, so a file
// keeps its shard however the list around it grows.
uint32_t ShardOfName(const std::string& Name, uint32_t Count);

// The tasks of a source whose input's name falls into Shard. A task that
// fails before anything is read (a list that cannot be read) is kept in
// every shard, so that each run reports it.
class TShardTasks final : public TTaskSource {
public:
    TShardTasks(TTaskSource& Tasks, TShard Shard)
        : Source(Tasks)
        , Mine(Shard)
    {
    }

    bool Next(TBatchTask& Task) override;
    // Every file the whole batch reads, of every shard: no output replaces
    // an input of another shard either.
    void IdentifyAhead(TInputIdentities& Identities) override { Source.IdentifyAhead(Identities); }
    bool WouldWait() override { return Source.WouldWait(); }

private:
    TTaskSource& Source;
    const TShard Mine;
};
