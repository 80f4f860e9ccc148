#include "platform/Parallel.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace {

// The first line of the file Name, or "" when it cannot be read.
std::string FirstLine(const std::string& Name)
{
    std::ifstream File(Name);
    std::string Line;
    std::getline(File, Line);
    return Line;
}

// The processors a quota of Quota microseconds each Period lets run, rounded
// up; 0 for no quota.
int ProcessorsOfQuota(long long Quota, long long Period)
{
    if (Quota <= 0 || Period <= 0)
        return 0;
    return static_cast<int>(std::min<long long>((Quota + Period - 1) / Period, INT32_MAX));
}

// The quota of the group at Path (from the hierarchy's root) of a cgroup v2
// hierarchy, or of the cpu controller's v1 hierarchy.
int GroupQuota(const std::string& Path, bool Unified)
{
    if (Unified)
        return QuotaProcessors(FirstLine("/sys/fs/cgroup" + Path + "/cpu.max"));
    const std::string Folder = "/sys/fs/cgroup/cpu" + Path;
    const std::string Quota = FirstLine(Folder + "/cpu.cfs_quota_us");
    const std::string Period = FirstLine(Folder + "/cpu.cfs_period_us");
    if (Quota.empty() || Period.empty())
        return 0;
    return ProcessorsOfQuota(std::atoll(Quota.c_str()), std::atoll(Period.c_str()));
}

// The least quota of the process's control groups and the groups above
// them, as processors; 0 where none is set.
int CgroupProcessors()
{
    std::ifstream Groups("/proc/self/cgroup");
    int Least = 0;
    for (std::string Line; std::getline(Groups, Line);) {
        // "0::/path" for cgroup v2, "N:cpu,cpuacct:/path" for v1.
        const size_t First = Line.find(':');
        const size_t Second = First == std::string::npos ? First : Line.find(':', First + 1);
        if (Second == std::string::npos)
            continue;
        const std::string Controllers = "," + Line.substr(First + 1, Second - First - 1) + ",";
        const bool Unified = Controllers == ",,";
        if (!Unified && Controllers.find(",cpu,") == std::string::npos)
            continue;
        // A group's limit holds for every group under it.
        for (std::string Path = Line.substr(Second + 1);;) {
            if (const int Quota = GroupQuota(Path, Unified); Quota > 0)
                Least = Least == 0 ? Quota : std::min(Least, Quota);
            const size_t Slash = Path.rfind('/');
            if (Slash == std::string::npos || Path == "/")
                break;
            Path.erase(Slash == 0 ? 1 : Slash);
        }
    }
    return Least;
}

} // namespace

int QuotaProcessors(const std::string& CpuMax)
{
    const size_t Space = CpuMax.find(' ');
    if (Space == std::string::npos || CpuMax.compare(0, Space, "max") == 0)
        return 0;
    return ProcessorsOfQuota(std::atoll(CpuMax.c_str()), std::atoll(CpuMax.c_str() + Space + 1));
}

TProcessors AllowedProcessors() noexcept
{
    // A group's quota is read once: it does not change under a conversion.
    static const int Quota = [] {
        try {
            return CgroupProcessors();
        } catch (const std::exception&) {
            return 0;
        }
    }();
    const int Online = std::max(1, static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)));
    TProcessors Processors { Online, TProcessorLimit::None };
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (::sched_getaffinity(0, sizeof Set, &Set) == 0 && CPU_COUNT(&Set) > 0 && CPU_COUNT(&Set) != Online)
        Processors = { CPU_COUNT(&Set), CPU_COUNT(&Set) < Online ? TProcessorLimit::Affinity : TProcessorLimit::None };
    if (Quota > 0 && Quota < Processors.Count)
        Processors = { Quota, TProcessorLimit::Quota };
    return Processors;
}

int ProcessorCount() noexcept { return AllowedProcessors().Count; }
