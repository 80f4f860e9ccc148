#pragma once

#include <string>
#include <sys/types.h>

// Temporary files of this process. Each named temporary is listed while its
// name exists, so that a signal handler can remove every one before the
// process dies; where the file system allows, a temporary has no name at
// all until it is complete. Named ones are called ".dravik-XXXXXX.tmp", so
// that whatever a killed process leaves is plainly recognised.

// A name in the list; Forget takes it out again.
class TListedTemporary {
public:
    TListedTemporary() = default;
    ~TListedTemporary() { Forget(); }
    TListedTemporary(const TListedTemporary&) = delete;
    TListedTemporary& operator=(const TListedTemporary&) = delete;

    // Lists Name, in the folder open as Folder (which stays open while it
    // is listed); false when there is no memory to list it.
    bool List(int Folder, const std::string& Name) noexcept;
    void Forget() noexcept;

private:
    void* Slot = nullptr;
};

// Creates a temporary file in the folder open as Folder, open for writing,
// with Mode as its permissions. Name gets the temporary's name in Folder, or
// stays empty when the file has no name yet (LinkTemporary gives it one).
// Returns the descriptor, or -1 with errno set (ENOMEM when a named
// temporary cannot be listed: it is then removed again).
int CreateTemporary(int Folder, mode_t Mode, std::string& Name, TListedTemporary& Listed);

// The name LinkTemporary gives an unnamed temporary.
enum class TLinkName {
    // The target's own, when no such file exists (EEXIST otherwise).
    Target,
    // A fresh temporary name, stored in Name and listed.
    Temporary,
};

// Gives the unnamed temporary Handle a name in the folder open as Folder:
// FileName or a temporary name, as Kind says. Returns 0 or an errno value
// (ENOMEM when a temporary name cannot be listed: it is then removed again).
int LinkTemporary(
    int Handle, int Folder, const std::string& FileName, TLinkName Kind, std::string& Name, TListedTemporary& Listed);

// Removes every listed temporary. Safe to call from a signal handler; the
// temporaries created meanwhile on other threads are waited for, briefly,
// and no new ones are created afterwards.
void RemoveAllTemporaries() noexcept;

// The signals that interrupt the program and have their temporaries removed
// first: SIGINT, SIGTERM, SIGHUP and SIGPIPE. Each then ends the process as
// that signal does. SIGXFSZ is ignored, so that a file size limit makes the
// write fail with EFBIG instead of killing the process.
void RemoveTemporariesOnSignals();
