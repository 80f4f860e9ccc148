#include "batch/internal/TakenNames.h"

#include <functional>

TTakenNames::TDigest TTakenNames::DigestOf(std::string_view Key)
{
    // Two unrelated 64-bit hashes: FNV-1a and the library's own.
    uint64_t Fnv = 0xCBF29CE484222325u;
    for (const char Character : Key) {
        Fnv ^= static_cast<unsigned char>(Character);
        Fnv *= 0x100000001B3u;
    }
    return { Fnv, static_cast<uint64_t>(std::hash<std::string_view> {}(Key)) };
}
