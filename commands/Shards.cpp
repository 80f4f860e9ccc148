/*
 * Divides a batch among separate runs by a hash of each input's name, so that runs given the same
 * N and different K take disjoint shares without consulting each other: ParseShard reads K/N, and
 * TShardTasks::Next passes on the tasks ShardOfName puts in that shard.
 */
#include "commands/Shards.h"

#include <nettle/sha2.h>

#include <array>

namespace {

// Reads a decimal number of 1 to 10 digits into Value; false for anything else.
bool ParseCount(const std::string& Text, uint64_t& Value)
{
    // Ten digits always fit in 64 bits, so std::stoull cannot overflow here.
    if (Text.empty() || Text.size() > 10 || Text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    Value = std::stoull(Text);
    return true;
}

} // namespace

bool ParseShard(const std::string& Text, TShard& Shard)
{
    const size_t Slash = Text.find('/');
    uint64_t Index = 0;
    uint64_t Count = 0;
    if (Slash == std::string::npos || !ParseCount(Text.substr(0, Slash), Index)
        || !ParseCount(Text.substr(Slash + 1), Count))
        return false;
    // A Count of 0 fails too, since no Index is both at least 1 and at most 0.
    if (Index < 1 || Index > Count || Count > ShardLimit)
        return false;
    Shard = { static_cast<uint32_t>(Index), static_cast<uint32_t>(Count) };
    return true;
}

uint32_t ShardOfName(const std::string& Name, uint32_t Count)
{
    sha256_ctx Hash;
    sha256_init(&Hash);
    sha256_update(&Hash, Name.size(), reinterpret_cast<const uint8_t*>(Name.data()));
    std::array<uint8_t, SHA256_DIGEST_SIZE> Digest {};
    sha256_digest(&Hash, Digest.size(), Digest.data());
    uint64_t Leading = 0;
    for (size_t Byte = 0; Byte < sizeof(Leading); ++Byte)
        Leading = Leading << 8 | Digest[Byte];
    return static_cast<uint32_t>(Leading % Count) + 1;
}

bool TShardTasks::Next(TBatchTask& Task)
{
    while (Source.Next(Task)) {
        // With one shard every name falls into it, so the hash is skipped.
        if (Task.Failure || Mine.Count == 1 || ShardOfName(Task.Input, Mine.Count) == Mine.Index)
            return true;
        Task = TBatchTask();
    }
    return false;
}
