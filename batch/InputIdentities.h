#pragma once

#include "batch/CompactSet.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The files a batch reads, by device and inode, so that no output of the
// batch replaces one of them: its inputs, those ahead as well as those
// converted, and its lists. Eight bytes a file (an inode number for each
// device), so that a list of a million names needs some megabytes. Any
// thread may add and ask at once.
class TInputIdentities {
public:
    // Adds the file Name leads to, its links followed; nothing when it does not exist.
    void AddFile(const std::string& Name);
    // Adds the files Names lead to, as AddFile each, asked of the system on
    // a few threads at once.
    void AddFiles(const std::vector<std::string>& Names);
    // Adds the file open as Descriptor.
    void AddOpen(int Descriptor);
    void Add(dev_t Device, ino_t Inode);

    // Whether writing to Name would replace or write into one of the files.
    bool HoldsTarget(const std::string& Name) const;
    // Whether the file Device and Inode name is one of them.
    bool Holds(dev_t Device, ino_t Inode) const;

private:
    mutable std::mutex Guard;
    // Few devices in a batch: one set of inode numbers each.
    std::vector<std::pair<dev_t, TCompactSet<uint64_t>>> Devices;
};
