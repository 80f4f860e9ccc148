#pragma once

#include "batch/CompactSet.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// The output names a batch has saved a picture under, each held as a 128-bit
// digest of its key (16 bytes, whatever the name's length), so that a list of
// a million inputs needs some megabytes. Two names sharing a digest is a
// chance of about one in 10^26 for a million names.
class TTakenNames {
public:
    void Add(std::string_view Key) { Digests.Add(DigestOf(Key)); }
    bool Contains(std::string_view Key) const { return Digests.Contains(DigestOf(Key)); }
    size_t Size() const { return Digests.Size(); }

private:
    struct TDigest {
        uint64_t High;
        uint64_t Low;
        auto operator<=>(const TDigest&) const = default;
    };
    static TDigest DigestOf(std::string_view Key);

    TCompactSet<TDigest> Digests;
};
