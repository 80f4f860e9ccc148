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

// Follows every link of FileName as the kernel would. Like the kernel's
// protection of symbolic links, but for every part of the name whatever the
// system's setting, a link that lies in a sticky folder anyone may write to
// (like /tmp) is refused unless the caller or the folder's owner owns it: a
// stranger's link there would steer the read or the write to a file of the
// stranger's choice. For writing, any link is refused that neither the
// caller nor root owns, wherever it lies, so that root writing into a
// user's folder never writes where that user points; and so is a last link
// that leads to a name not taken, as cp refuses to write through a dangling
// link.
TResolvedName ResolveName(const std::string& FileName, TResolveFor Purpose);

// The descriptor an absolute, normal name stands for ("/dev/stdout",
// "/dev/fd/N", "/proc/self/fd/N"), or -1.
int DescriptorNamed(const std::string& FullName);

// Opens FileName for reading, O_RDONLY with Flags added, its links followed
// under the rules above. Returns the descriptor, or an empty one with Reason
// saying why (the refusal, or the system's words) and, when Error is not
// null, *Error its errno (0 for a refusal).
TDescriptor OpenForReading(const std::string& FileName, int Flags, std::string& Reason, int* Error = nullptr);

// Whether Entry, in the folder Holder, lies in a sticky folder anyone may
// write to and belongs to neither the caller nor the folder's owner.
bool IsStrangersInSharedFolder(const struct stat& Entry, const struct stat& Holder);

// Whether a link may be followed for writing: the caller's own or root's.
bool IsTrustedForWriting(const struct stat& Link);

// A key that is the same for two names exactly when writing to them writes
// the same entry: the device and inode of the folder holding it and the
// entry's name, or the descriptor; the full path when the folder is missing.
std::string TargetKey(const std::string& FileName);

// Whether FileName leads to a file or FIFO that exists, and so would be
// replaced or written to; a name of a descriptor is always written.
bool ExistsToKeep(const std::string& FileName);
bool ExistsToKeep(const TResolvedName& Resolved);

// Whether writing to FileName writes to the file or pipe this process's
// standard output is, under any name or link ("/proc/self/fd/1" too).
bool IsStandardOutput(const std::string& FileName);
bool IsStandardOutput(const TResolvedName& Resolved);

// Whether writing where Resolved leads writes to the file File describes.
bool LeadsTo(const TResolvedName& Resolved, const struct stat& File);

inline constexpr const char* StrangersLinkText = "It is a symbolic link of another user in a shared folder";
inline constexpr const char* StrangersFileText = "It is a file of another user in a shared folder";
inline constexpr const char* DanglingLinkText = "It is a symbolic link to a file that does not exist";
inline constexpr const char* NobodyReadsText = "It is a pipe that nobody reads";
inline constexpr const char* StandardOutputText = "It is the standard output";
