#pragma once

#include "platform/Descriptor.h"

#include <string>
#include <sys/stat.h>

// What a name is resolved for. A link of /proc that names no path (a pipe,
// a socket, a deleted file) is opened by the kernel, for reading or writing;
// every other link is followed by the path it shows, so that a file it leads
// to is replaced in its folder.
enum class TResolveFor {
    Reading,
    // Also: a name of one of this process's descriptors stands for it.
    Writing,
};

// Where a name leads once every link in every part of it is followed: the
// folder that holds its last part, opened once, and that part's name; or,
// for a name of a descriptor, the descriptor. Each part is looked at once,
// so that what is done later in the folder is done where it was checked.
struct TResolvedName {
    // The folder holding Name, opened as a path handle; or, when a
    // TFolderCache keeps the folder open, none, and KeptFolder is it.
    TDescriptor Folder;
    int KeptFolder = -1;
    // The last part: an existing entry that is no link, or a name not yet
    // taken; "." when the name is a folder itself.
    std::string Name;
    // Folder's path, followed from the name given, for messages.
    std::string FolderPath;
    // Writing: one of this process's descriptors the name stands for
    // ("/dev/stdout", "/dev/fd/N", "/proc/self/fd/N"), or -1.
    int Descriptor = -1;
    // The file itself, when the kernel opened the rest of the name.
    TDescriptor Opened;
    // Why the name may not be used (a stranger's link), or null.
    const char* Refusal = nullptr;
    // The errno of a part that could not be looked at, or 0.
    int Error = 0;
    // What the last part was when it was looked at: 0 and Entry, ENOENT
    // for a name not taken; -1 when it was not looked at on its own.
    int EntryError = -1;
    struct stat Entry = {};

    int FolderHandle() const { return Folder ? Folder.Get() : KeptFolder; }
};

// Follows every link of FileName as the kernel would, even when the last one
// points at a name not taken yet. Like the kernel's protection of symbolic
// links, but for every part of the name whatever the system's setting, a link
// that lies in a sticky folder anyone may write to (like /tmp) is refused
// unless the caller or the folder's owner owns it: a stranger's link there
// would steer the read or the write to a file of the stranger's choice.
TResolvedName ResolveName(const std::string& FileName, TResolveFor Purpose);

// The descriptor an absolute, normal name stands for ("/dev/stdout",
// "/dev/fd/N", "/proc/self/fd/N"), or -1.
int DescriptorNamed(const std::string& FullName);

// Whether Entry, in the folder Holder, lies in a sticky folder anyone may
// write to and belongs to neither the caller nor the folder's owner.
bool IsStrangersInSharedFolder(const struct stat& Entry, const struct stat& Holder);

// A key that is the same for two names exactly when writing to them writes
// the same entry: the device and inode of the folder holding it and the
// entry's name, or the descriptor; the full path when the folder is missing.
std::string TargetKey(const std::string& FileName);

inline constexpr const char* StrangersLinkText = "It is a symbolic link of another user in a shared folder";
inline constexpr const char* StrangersFileText = "It is a file of another user in a shared folder";
