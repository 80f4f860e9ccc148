/*
 * Names and descriptors become device and inode pairs through stat or fstat, so that two paths or
 * links to one file compare equal. What is added ends in Add and what is asked in Holds; both lock
 * Guard, which is not held during the system calls. A file whose status cannot be read is skipped.
 */
#include "batch/InputIdentities.h"

#include "platform/Parallel.h"

#include <sys/stat.h>

namespace {

// A list of many thousand names would hold up the batch's start by one
// stat a name: a thread more takes each this many names, on a few threads
// at the most.
constexpr int NamesPerThread = 1024;
constexpr int MostThreads = 4;

} // namespace

void TInputIdentities::AddFile(const std::string& Name)
{
    struct stat Status = {};
    if (::stat(Name.c_str(), &Status) == 0)
        Add(Status.st_dev, Status.st_ino);
}

void TInputIdentities::AddFiles(const std::vector<std::string>& Names)
{
    struct TFound {
        dev_t Device = 0;
        ino_t Inode = 0;
        bool Exists = false;
    };
    // Sized beforehand, so that each thread writes only the elements of its own range and needs no
    // lock; names that fail keep Exists false.
    std::vector<TFound> Found(Names.size());
    ParallelRanges(
        static_cast<int>(Names.size()), NamesPerThread,
        [&](int First, int Last) {
            for (auto Index = static_cast<size_t>(First); Index < static_cast<size_t>(Last); ++Index) {
                struct stat Status = {};
                if (::stat(Names[Index].c_str(), &Status) == 0)
                    Found[Index] = { Status.st_dev, Status.st_ino, true };
            }
        },
        MostThreads);
    for (const TFound& File : Found)
        if (File.Exists)
            Add(File.Device, File.Inode);
}

void TInputIdentities::AddOpen(int Descriptor)
{
    struct stat Status = {};
    if (::fstat(Descriptor, &Status) == 0)
        Add(Status.st_dev, Status.st_ino);
}

void TInputIdentities::Add(dev_t Device, ino_t Inode)
{
    std::lock_guard Lock(Guard);
    // Inode numbers are unique only within a device: inode 12 on two devices is two files, kept in
    // two sets.
    for (auto& [Known, Inodes] : Devices) {
        if (Known == Device) {
            Inodes.Add(Inode);
            return;
        }
    }
    Devices.emplace_back(Device, TCompactSet<uint64_t>());
    Devices.back().second.Add(Inode);
}

bool TInputIdentities::HoldsTarget(const std::string& Name) const
{
    struct stat Status = {};
    // A name that leads to no file yet gives false. Holds takes the lock itself.
    return ::stat(Name.c_str(), &Status) == 0 && Holds(Status.st_dev, Status.st_ino);
}

bool TInputIdentities::Holds(dev_t Device, ino_t Inode) const
{
    std::lock_guard Lock(Guard);
    for (const auto& [Known, Inodes] : Devices)
        if (Known == Device)
            return Inodes.Contains(Inode);
    return false;
}
