#pragma once

// A child process of a test: described first, then started, either forked to
// run a function of the test or to run a program.
//
//     TChild Child;
//     Child.DefaultSignals().NullStreams().InFolder(Folder).Exec(Program, Arguments);
//     ...
//     const int Status = Child.Wait();

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

class TChild {
public:
    TChild() = default;
    // A child still running is killed; either way it is waited for.
    ~TChild();
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // Every signal unblocked and at its default, as a shell's foreground
    // command has them.
    TChild& DefaultSignals();
    // Standard input, output and error on /dev/null.
    TChild& NullStreams();
    // The working folder; exit status 126 when it cannot be entered.
    TChild& InFolder(const std::string& Folder);

    // The child runs Body and exits with what it returns, or 125 when Body
    // throws. What Body writes to Reply, a descriptor, the test reads with
    // Read.
    void Run(const std::function<int(int Reply)>& Body);
    // The child runs Program with Arguments; exit status 127 when it cannot.
    void Exec(const std::string& Program, const std::vector<std::string>& Arguments);

    pid_t Id() const { return Pid; }
    // Up to Most bytes of what the child writes to Reply; fewer when the
    // child closes it or ends.
    std::string Read(size_t Most = SIZE_MAX);
    // The child's wait status, once it has ended.
    int Wait();

private:
    void Start(const std::function<int(int Reply)>& Body);
    void CloseReply();

    bool Defaults = false;
    bool Null = false;
    std::string Folder;
    pid_t Pid = -1;
    int Reply = -1;
    int Status = 0;
};

// Runs Body in a child process and returns the child's wait status.
int WaitStatusOf(const std::function<int()>& Body);

// True when Status, a wait status, is a normal exit with Code.
bool ExitedWith(int Status, int Code);

// True when the address space limit in force is applied: a reservation of
// 1 GiB fails under a lower one. qemu-user, for one, accepts the limit but
// does not apply it to the program it runs.
bool AddressSpaceIsLimited();

// True when a limit of the address space (ulimit -v) is applied to the
// processes this one starts, as AddressSpaceIsLimited finds in a child
// limited to 512 MiB.
bool AddressSpaceLimitsApply();

// Holds this process's address space to what it takes now and Room bytes
// more (the soft limit, as `ulimit -v` sets it) until destroyed.
class TAddressLimit {
public:
    explicit TAddressLimit(rlim_t Room);
    ~TAddressLimit();
    TAddressLimit(const TAddressLimit&) = delete;
    TAddressLimit& operator=(const TAddressLimit&) = delete;

private:
    rlimit Before {};
};

} // namespace TestSupport
