#pragma once

#include "platform/Targets.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>
#include <utility>
#include <vector>

// The folders a batch reads from and writes into, each walked and checked
// once (ResolveName's walk, with its rules for links, for reading or for
// writing) and kept open: a name in one of them is then looked at relative
// to it, only its last part, which is what may change from file to file. A
// last part that is a link, and a name in a folder of /proc, whose meaning
// depends on the thread, go the whole walk as before. The working folder's
// path is taken once, for the messages. Any thread may ask at once.
class TFolderCache {
public:
    TFolderCache();
    TFolderCache(const TFolderCache&) = delete;
    TFolderCache& operator=(const TFolderCache&) = delete;

    // As ResolveName. A name resolved in a kept folder holds no folder of
    // its own: KeptFolder is valid as long as the cache.
    TResolvedName Resolve(const std::string& FileName, TResolveFor Purpose);

    // As OpenForReading, TargetKey, ExistsToKeep, IsStandardOutput.
    TDescriptor OpenForReading(const std::string& FileName, int Flags, std::string& Reason, int* Error = nullptr);
    std::string TargetKey(const std::string& FileName);
    bool ExistsToKeep(const std::string& FileName) { return ::ExistsToKeep(Resolve(FileName, TResolveFor::Writing)); }
    // Standard output is looked at once, when first asked for.
    bool IsStandardOutput(const std::string& FileName);

    // How many folders a cache keeps open at the most: a kept folder holds
    // its descriptor for the whole batch, so under a low limit of open
    // files (ulimit -n) none is kept and the conversions have them all; a
    // name in a folder not kept goes the whole walk, which holds the folder
    // only while the name is used.
    static size_t MostKept() noexcept;

    // As FullPath, from the working folder taken once.
    std::string FullPath(const std::string& FileName) const;

    // Whether files of the file system Device, of the open file Handle,
    // show sizes reading does not give (procfs, sysfs): asked of the
    // system once a file system.
    bool MakesUpSizes(int Handle, dev_t Device);

private:
    struct TKept {
        TDescriptor Folder;
        std::string Path;
        // "device:inode/" of the folder, as TargetKey begins.
        std::string Key;
    };
    // The kept folder of FileName's last part, which Last gets, or null.
    const TKept* KeptFor(const std::string& FileName, TResolveFor Purpose, std::string& Last);
    const TKept* Walk(const std::string& Key, const std::string& FolderText, TResolveFor Purpose);

    std::string Working;
    std::shared_mutex Guard;
    // By purpose and folder; walks that failed are not kept: the whole walk
    // tells why, each time.
    std::unordered_map<std::string, std::unique_ptr<TKept>> Folders;
    std::vector<std::pair<dev_t, bool>> FileSystems;
    std::once_flag OutputLooked;
    bool OutputKnown = false;
    struct stat Output = {};
};
