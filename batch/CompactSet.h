#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

// A set of small keys held as tightly as a sorted array holds them, growing
// with the keys added and with nothing else: the batch's memory for a list
// of a million names is a few bytes a name. The recent keys are searched one
// by one and merged into the sorted ones once there are RecentLimit of them.
template <typename TKey> class TCompactSet {
public:
    void Add(const TKey& Key)
    {
        if (Contains(Key))
            return;
        Recent.push_back(Key);
        if (Recent.size() < RecentLimit)
            return;
        std::sort(Recent.begin(), Recent.end());
        const auto Middle = static_cast<std::ptrdiff_t>(Sorted.size());
        Sorted.insert(Sorted.end(), Recent.begin(), Recent.end());
        std::inplace_merge(Sorted.begin(), Sorted.begin() + Middle, Sorted.end());
        Recent.clear();
    }

    bool Contains(const TKey& Key) const
    {
        return std::binary_search(Sorted.begin(), Sorted.end(), Key)
            || std::find(Recent.begin(), Recent.end(), Key) != Recent.end();
    }

    size_t Size() const { return Sorted.size() + Recent.size(); }

private:
    static constexpr size_t RecentLimit = 1024;
    std::vector<TKey> Sorted;
    std::vector<TKey> Recent;
};
