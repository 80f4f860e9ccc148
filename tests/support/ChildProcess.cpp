/*
 * Forks a child process for a test, gives it the write end of a pipe, and collects its output and
 * wait status. The setters only record choices, which Start applies in the child between the fork
 * and the body, so the test process keeps its own signals, streams and folder. Pid above 0 marks a
 * child not yet waited for, and Wait clears it and closes Reply, so Read must come first.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

namespace {

void SetDefaultSignals()
{
    // A child inherits blocked and ignored signals, and execv keeps them, so both are reset before
    // the body runs.
    sigset_t None;
    sigemptyset(&None);
    ::sigprocmask(SIG_SETMASK, &None, nullptr);
    for (const int Signal : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
        std::signal(Signal, SIG_DFL);
}

void SetNullStreams()
{
    const int Null = ::open("/dev/null", O_RDWR);
    for (const int Stream : { 0, 1, 2 })
        ::dup2(Null, Stream);
    // If a standard stream was closed, open may return 0, 1 or 2, and closing that would undo the
    // redirection.
    if (Null > 2)
        ::close(Null);
}

} // namespace

TChild::~TChild()
{
    CloseReply();
    if (Pid > 0) {
        ::kill(Pid, SIGKILL);
        (void)Wait();
    }
}

TChild& TChild::DefaultSignals()
{
    Defaults = true;
    return *this;
}

TChild& TChild::NullStreams()
{
    Null = true;
    return *this;
}

TChild& TChild::InFolder(const std::string& Name)
{
    Folder = Name;
    return *this;
}

void TChild::Run(const std::function<int(int Reply)>& Body) { Start(Body); }

void TChild::Exec(const std::string& Program, const std::vector<std::string>& Arguments)
{
    // Made before the fork: the child only calls execv.
    std::vector<char*> Argv = { const_cast<char*>(Program.c_str()) };
    for (const std::string& Word : Arguments)
        Argv.push_back(const_cast<char*>(Word.c_str()));
    Argv.push_back(nullptr);
    Start([&](int) {
        ::execv(Program.c_str(), Argv.data());
        // Reached only when execv fails.
        return 127;
    });
}

void TChild::Start(const std::function<int(int Reply)>& Body)
{
    // Wait sets Pid back to -1, so a TChild can start again afterwards, with the same settings.
    if (Pid > 0)
        throw std::logic_error("the child has started already");
    int Channel[2];
    // With close-on-exec, a program started by execv holds no write end, and Read ends at once.
    if (::pipe2(Channel, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    Pid = ::fork();
    if (Pid < 0)
        throw std::runtime_error("cannot fork");
    if (Pid == 0) {
        ::close(Channel[0]);
        if (Defaults)
            SetDefaultSignals();
        if (Null)
            SetNullStreams();
        if (!Folder.empty() && ::chdir(Folder.c_str()) != 0)
            ::_exit(126);
        int Code = 125;
        try {
            Code = Body(Channel[1]);
        } catch (...) {
        }
        ::_exit(Code);
    }
    ::close(Channel[1]);
    // The write end had to be closed here first, or Read would never see the end of the data.
    Reply = Channel[0];
}

std::string TChild::Read(size_t Most)
{
    std::string Said;
    char Buffer[512];
    while (Reply >= 0 && Said.size() < Most) {
        // Asking only for what is left keeps the limit: with Most 600, a full first read of 512
        // leaves 88.
        const ssize_t Got = ::read(Reply, Buffer, std::min(sizeof Buffer, Most - Said.size()));
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0)
            break;
        Said.append(Buffer, static_cast<size_t>(Got));
    }
    return Said;
}

int TChild::Wait()
{
    // A second call skips this and returns the stored Status.
    if (Pid > 0) {
        while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) { }
        Pid = -1;
    }
    CloseReply();
    return Status;
}

void TChild::CloseReply()
{
    if (Reply >= 0)
        ::close(Reply);
    Reply = -1;
}

int WaitStatusOf(const std::function<int()>& Body)
{
    TChild Child;
    Child.Run([&](int) { return Body(); });
    return Child.Wait();
}

bool ExitedWith(int Status, int Code) { return WIFEXITED(Status) && WEXITSTATUS(Status) == Code; }

bool AddressSpaceIsLimited()
{
    // PROT_NONE with MAP_NORESERVE takes addresses but no memory.
    constexpr size_t Reservation = size_t { 1 } << 30;
    void* Reserved = ::mmap(nullptr, Reservation, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (Reserved == MAP_FAILED)
        return true;
    ::munmap(Reserved, Reservation);
    return false;
}

bool AddressSpaceLimitsApply()
{
    TChild Child;
    Child.Run([](int) {
        // The hard limit drops too, which an unprivileged process cannot undo, hence the child.
        const rlimit Limit { size_t { 512 } << 20, size_t { 512 } << 20 };
        return ::setrlimit(RLIMIT_AS, &Limit) == 0 && AddressSpaceIsLimited() ? 0 : 1;
    });
    const int Status = Child.Wait();
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

namespace {

// The address space this process takes now, in bytes.
rlim_t AddressSpaceInUse()
{
    std::ifstream Status("/proc/self/status");
    // The line counts in units of 1024 bytes: "VmSize: 2048 kB" gives 2097152.
    for (std::string Line; std::getline(Status, Line);)
        if (Line.rfind("VmSize:", 0) == 0)
            return static_cast<rlim_t>(std::atoll(Line.c_str() + std::strlen("VmSize:"))) * 1024;
    return 0;
}

} // namespace

TAddressLimit::TAddressLimit(rlim_t Room)
{
    ::getrlimit(RLIMIT_AS, &Before);
    rlimit Limit = Before;
    // The soft limit may not exceed the hard one. Leaving the hard limit alone lets the destructor
    // restore Before.
    Limit.rlim_cur = std::min(Before.rlim_max, AddressSpaceInUse() + Room);
    ::setrlimit(RLIMIT_AS, &Limit);
}

TAddressLimit::~TAddressLimit() { ::setrlimit(RLIMIT_AS, &Before); }

} // namespace TestSupport
