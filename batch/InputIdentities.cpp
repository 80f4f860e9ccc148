#include "batch/InputIdentities.h"

#include <sys/stat.h>

void TInputIdentities::AddFile(const std::string& Name)
{
    struct stat Status = {};
    if (::stat(Name.c_str(), &Status) == 0)
        Add(Status.st_dev, Status.st_ino);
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
