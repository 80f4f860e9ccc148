/*
 * Runs programs as child processes and reports their time, peak anonymous memory and exit status.
 * StartSpawner forks a small helper that should exist before the benchmark grows; from then on
 * RunChild sends each request over a socket, Serve unpacks it there, and SpawnAndWait forks,
 * samples and waits. Without the helper RunChild calls SpawnAndWait directly. The scratch folder
 * and the processor count serve the rest of the benchmark.
 */
#include "Running.h"

#include "Common.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Holds the calling process to the first Count processors it may use.
void HoldToProcessors(int Count)
{
    // A Count of 0 or less leaves the process as it is. With processors 0, 2, 4 and 6 allowed, a
    // Count of 2 keeps 0 and 2.
    cpu_set_t Allowed;
    CPU_ZERO(&Allowed);
    if (Count <= 0 || ::sched_getaffinity(0, sizeof Allowed, &Allowed) != 0)
        return;
    cpu_set_t Held;
    CPU_ZERO(&Held);
    for (int Processor = 0, Taken = 0; Processor < CPU_SETSIZE && Taken < Count; ++Processor)
        if (CPU_ISSET(Processor, &Allowed)) {
            CPU_SET(Processor, &Held);
            ++Taken;
        }
    (void)::sched_setaffinity(0, sizeof Held, &Held);
}

// Runs in the forked child. The redirection, memory limit and processor mask all survive execv, so
// they are set before it. If execv returns, _exit leaves with 127 without flushing buffers copied
// from the parent.
[[noreturn]] void ExecChild(std::vector<char*>& Argv, const TChildOptions& Options)
{
    if (Options.Output == TChildOutput::Discarded) {
        const int Null = ::open("/dev/null", O_WRONLY);
        ::dup2(Null, STDOUT_FILENO);
        ::dup2(Null, STDERR_FILENO);
    }
    if (Options.AddressLimit > 0) {
        const rlimit Limit { static_cast<rlim_t>(Options.AddressLimit), static_cast<rlim_t>(Options.AddressLimit) };
        ::setrlimit(RLIMIT_AS, &Limit);
    }
    HoldToProcessors(Options.Processors);
    ::execv(Argv[0], Argv.data());
    ::_exit(127);
}

// The name /proc gives this process, which a child keeps until its exec.
std::string OwnName()
{
    std::ifstream Status("/proc/self/status");
    std::string Line;
    std::getline(Status, Line);
    return Line;
}

// Child's anonymous memory (RssAnon) in KiB once it has become the program
// (its name no longer this process's), else 0.
long AnonymousKiB(pid_t Child, const std::string& Ours)
{
    // The first line holds the name, which changes at the exec; before that the memory is still a
    // copy of this process's. A process already gone also gives 0.
    std::ifstream Status("/proc/" + std::to_string(Child) + "/status");
    std::string Line;
    if (!std::getline(Status, Line) || Line == Ours)
        return 0;
    while (std::getline(Status, Line))
        if (Line.rfind("RssAnon:", 0) == 0)
            return std::atol(Line.c_str() + std::strlen("RssAnon:"));
    return 0;
}

// The peak is that of anonymous memory, sampled while the child runs: a
// mapped input's pages, which the resident peak the kernel keeps would
// count, belong to the page cache.
TChildResult SpawnAndWait(const std::vector<std::string>& Arguments, const TChildOptions& Options)
{
    // The pointers lead into Arguments, which must stay alive until the exec. execv needs the
    // closing null.
    std::vector<char*> Argv;
    for (const std::string& Argument : Arguments)
        Argv.push_back(const_cast<char*>(Argument.c_str()));
    Argv.push_back(nullptr);

    const auto Start = TClock::now();
    const pid_t Child = ::fork();
    if (Child < 0)
        return { 0, 0, 127 };
    if (Child == 0)
        ExecChild(Argv, Options);
    static const std::string Ours = OwnName();
    int Status = 0;
    rusage Usage {};
    long PeakKiB = 0;
    // Polls instead of blocking so that memory can be sampled between checks. A peak shorter than
    // the pause can be missed.
    for (;;) {
        const pid_t Ended = ::wait4(Child, &Status, WNOHANG, &Usage);
        if (Ended == Child)
            break;
        if (Ended < 0 && errno != EINTR)
            return { SecondsSince(Start), 0, 127 };
        PeakKiB = std::max(PeakKiB, AnonymousKiB(Child, Ours));
        ::usleep(200);
    }
    TChildResult Result;
    Result.Seconds = SecondsSince(Start);
    Result.PeakMiB = static_cast<double>(PeakKiB) * 1024.0 / Mebibyte;
    // Death by a signal is told apart as in a shell: signal 9 gives 137.
    Result.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    return Result;
}

// A stream socket may take only part of the data, so this goes on until all is written.
bool SendAll(int Handle, const void* Data, size_t Size)
{
    const auto* Bytes = static_cast<const char*>(Data);
    while (Size > 0) {
        const ssize_t Sent = ::write(Handle, Bytes, Size);
        if (Sent <= 0 && errno != EINTR)
            return false;
        if (Sent > 0) {
            Bytes += Sent;
            Size -= static_cast<size_t>(Sent);
        }
    }
    return true;
}

// Reading 0 bytes means that the other end was closed, which counts as failure.
bool ReceiveAll(int Handle, void* Data, size_t Size)
{
    auto* Bytes = static_cast<char*>(Data);
    while (Size > 0) {
        const ssize_t Got = ::read(Handle, Bytes, Size);
        if (Got == 0 || (Got < 0 && errno != EINTR))
            return false;
        if (Got > 0) {
            Bytes += Got;
            Size -= static_cast<size_t>(Got);
        }
    }
    return true;
}

// A request: the options, then the arguments, each ended by a NUL byte.
void Serve(int Handle)
{
    // The loop ends when the benchmark closes its socket or exits. Options and results travel as
    // raw bytes, which works because both ends are the same program.
    for (uint64_t Length = 0; ReceiveAll(Handle, &Length, sizeof Length);) {
        TChildOptions Options;
        std::string Request(Length, '\0');
        if (!ReceiveAll(Handle, &Options, sizeof Options) || !ReceiveAll(Handle, Request.data(), Request.size()))
            return;
        std::vector<std::string> Arguments;
        // For "ls", "-l" the text is 6 bytes long, and At goes 0, 3, 6 and stops. Empty arguments
        // survive.
        for (size_t At = 0; At < Request.size(); At = Request.find('\0', At) + 1)
            Arguments.emplace_back(Request.c_str() + At);
        const TChildResult Result = SpawnAndWait(Arguments, Options);
        if (!SendAll(Handle, &Result, sizeof Result))
            return;
    }
}

// The socket to the spawner, a small process forked before the benchmark
// holds any big picture; -1 without one.
int SpawnerSocket = -1;

} // namespace

void StartSpawner()
{
    int Ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Ends) != 0)
        throw std::runtime_error(std::string("cannot make a socket pair: ") + std::strerror(errno));
    const pid_t Child = ::fork();
    if (Child < 0)
        throw std::runtime_error(std::string("cannot start the spawner: ") + std::strerror(errno));
    // The child must close the benchmark's end, or its own copy would keep the socket open and
    // Serve would never see the end.
    if (Child == 0) {
        ::close(Ends[0]);
        Serve(Ends[1]);
        ::_exit(0);
    }
    ::close(Ends[1]);
    SpawnerSocket = Ends[0];
}

TChildResult RunChild(const std::vector<std::string>& Arguments, const TChildOptions& Options)
{
    if (SpawnerSocket < 0)
        return SpawnAndWait(Arguments, Options);
    std::string Request;
    // The extra byte is the terminating NUL that Serve splits at.
    for (const std::string& Argument : Arguments)
        Request.append(Argument.c_str(), Argument.size() + 1);
    const uint64_t Length = Request.size();
    TChildResult Result;
    // The order must match the reads in Serve. A program that fails is reported by its status;
    // only a broken socket throws.
    if (!SendAll(SpawnerSocket, &Length, sizeof Length) || !SendAll(SpawnerSocket, &Options, sizeof Options)
        || !SendAll(SpawnerSocket, Request.data(), Request.size())
        || !ReceiveAll(SpawnerSocket, &Result, sizeof Result))
        throw std::runtime_error("the spawner stopped answering");
    return Result;
}

int ProcessorsAllowed()
{
    cpu_set_t Allowed;
    CPU_ZERO(&Allowed);
    if (::sched_getaffinity(0, sizeof Allowed, &Allowed) == 0 && CPU_COUNT(&Allowed) > 0)
        return CPU_COUNT(&Allowed);
    // Reached when the mask cannot be read; the result is at least 1.
    return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

TScratchFolder::TScratchFolder(const std::string& Parent)
{
    // mkdtemp replaces the six X in place, so Template then holds the real name.
    std::string Template = Parent + "/dravik-bench.XXXXXX";
    if (!::mkdtemp(Template.data()))
        throw std::runtime_error("cannot make a folder in " + Parent + ": " + std::strerror(errno));
    Path = Template;
}

TScratchFolder::~TScratchFolder()
{
    // The error code keeps remove_all from throwing out of a destructor.
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
}
