#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The output names a batch has saved a picture under, each held as a 128-bit
// digest of its full path (16 bytes, whatever the name's length), so that a
// list of a million inputs needs some megabytes. Two names sharing a digest
// is a chance of about one in 10^26 for a million names.
class TTakenNames {
public:
    void Add(std::string_view FullName);
    bool Contains(std::string_view FullName) const;
    size_t Size() const { return Sorted.size() + Recent.size(); }

private:
    struct TDigest {
        uint64_t High;
        uint64_t Low;
        auto operator<=>(const TDigest&) const = default;
    };
    static TDigest DigestOf(std::string_view FullName);

    // The recent names are searched one by one and merged into the sorted
    // ones once there are RecentLimit of them.
    static constexpr size_t RecentLimit = 1024;
    std::vector<TDigest> Sorted;
    std::vector<TDigest> Recent;
};
