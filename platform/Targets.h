#pragma once

#include <string>

// Where writing to a name leads: the file finally written once symbolic links
// are followed, or a descriptor of this process the name stands for
// ("/dev/stdout", "/dev/fd/N", "/proc/self/fd/N").
struct TTarget {
    std::string Path;
    // The descriptor the name stands for, or -1.
    int Descriptor = -1;
    // Why the name may not be written, or null.
    const char* Refusal = nullptr;
};

// Follows the links of FileName as the kernel would, even when the last one
// points at a file that does not exist yet. Like the kernel's protection of
// symbolic links, a link that lies in a sticky folder anyone may write to is
// refused unless the caller or the folder's owner owns it: a stranger's link
// there would steer the write to a file of the stranger's choice.
TTarget ResolveTarget(const std::string& FileName);

inline constexpr const char* StrangersLinkText = "It is a symbolic link of another user in a shared folder";
