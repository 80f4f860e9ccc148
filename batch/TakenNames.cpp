#include "TakenNames.h"

#include <algorithm>
#include <functional>

TTakenNames::TDigest TTakenNames::DigestOf(std::string_view FullName)
{
    // Two unrelated 64-bit hashes: FNV-1a and the library's own.
    uint64_t Fnv = 0xCBF29CE484222325u;
    for (const char Character : FullName) {
        Fnv ^= static_cast<unsigned char>(Character);
        Fnv *= 0x100000001B3u;
    }
    return { Fnv, static_cast<uint64_t>(std::hash<std::string_view> {}(FullName)) };
}

void TTakenNames::Add(std::string_view FullName)
{
    const TDigest Digest = DigestOf(FullName);
    if (std::binary_search(Sorted.begin(), Sorted.end(), Digest)
        || std::find(Recent.begin(), Recent.end(), Digest) != Recent.end())
        return;
    Recent.push_back(Digest);
    if (Recent.size() < RecentLimit)
        return;
    std::sort(Recent.begin(), Recent.end());
    const auto Middle = static_cast<std::ptrdiff_t>(Sorted.size());
    Sorted.insert(Sorted.end(), Recent.begin(), Recent.end());
    std::inplace_merge(Sorted.begin(), Sorted.begin() + Middle, Sorted.end());
    Recent.clear();
}

bool TTakenNames::Contains(std::string_view FullName) const
{
    const TDigest Digest = DigestOf(FullName);
    return std::binary_search(Sorted.begin(), Sorted.end(), Digest)
        || std::find(Recent.begin(), Recent.end(), Digest) != Recent.end();
}
