#include "platform/Temporaries.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/random.h>
#include <unistd.h>

namespace {

enum TSlotState { Free, Claimed, Live, Removing };

struct TSlot {
    std::atomic<int> State = Free;
    int Folder = AT_FDCWD;
    char* Name = nullptr;
};

// The list: blocks of slots, added as needed and never freed, so that a
// signal handler may walk them at any moment without a lock.
struct TBlock {
    static constexpr int Size = 64;
    TSlot Slots[Size];
    std::atomic<TBlock*> Next = nullptr;
};

TBlock FirstBlock;
// Set once the temporaries are being removed; no new one is made then.
std::atomic<bool> Dying = false;
// Threads between creating a named temporary and listing it.
std::atomic<int> Creating = 0;

constexpr int InterruptingSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGPIPE };

// Creating and listing a name happen as one step: the thread takes none of
// the interrupting signals meanwhile, and a handler running on another
// thread waits for the step to end.
class TCreatingStep {
public:
    TCreatingStep()
    {
        sigset_t Set;
        sigemptyset(&Set);
        for (const int Signal : InterruptingSignals)
            sigaddset(&Set, Signal);
        pthread_sigmask(SIG_BLOCK, &Set, &Previous);
        Creating.fetch_add(1);
        Allowed = !Dying.load();
    }
    ~TCreatingStep()
    {
        Creating.fetch_sub(1);
        pthread_sigmask(SIG_SETMASK, &Previous, nullptr);
    }
    TCreatingStep(const TCreatingStep&) = delete;
    TCreatingStep& operator=(const TCreatingStep&) = delete;

    bool Allowed = false;

private:
    sigset_t Previous;
};

TSlot* ClaimSlot() noexcept
{
    for (TBlock* Block = &FirstBlock; Block;) {
        for (TSlot& Slot : Block->Slots) {
            int Expected = Free;
            if (Slot.State.compare_exchange_strong(Expected, Claimed))
                return &Slot;
        }
        TBlock* Next = Block->Next.load();
        if (!Next) {
            auto* Added = new (std::nothrow) TBlock;
            if (!Added)
                return nullptr;
            if (!Block->Next.compare_exchange_strong(Next, Added)) {
                delete Added;
                continue;
            }
            Next = Added;
        }
        Block = Next;
    }
    return nullptr;
}

// Six letters or digits, different for each call.
std::string RandomLetters()
{
    static std::atomic<unsigned> Counter = 0;
    uint64_t Bits = 0;
    if (::getrandom(&Bits, sizeof Bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof Bits))
        Bits = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(std::time(nullptr));
    Bits += Counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull;
    constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string Text(6, 'x');
    for (char& Letter : Text) {
        Letter = Letters[Bits % 62];
        Bits /= 62;
    }
    return Text;
}

bool CanLinkUnnamedFiles()
{
    static const bool Possible = ::access("/proc/self/fd", X_OK) == 0;
    return Possible;
}

// What Make returns for a name it made: the new file's descriptor, or 0.
enum class TMade { Descriptor, Link };

// Tries fresh temporary names in Folder until Make, given one, succeeds
// (returns 0 or more) or fails otherwise than with EEXIST; lists the name
// taken and returns what Make returned, or -1 with errno set. A name that
// cannot be listed, for want of memory, is removed again (ENOMEM): a signal
// would not find it.
template <typename TMake>
int TakeFreshName(int Folder, std::string& Name, TListedTemporary& Listed, TMade Made, TMake Make)
{
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        std::string Candidate = ".dravik-" + RandomLetters() + ".tmp";
        TCreatingStep Step;
        if (!Step.Allowed) {
            errno = EINTR;
            return -1;
        }
        const int Result = Make(Candidate);
        if (Result >= 0 && !Listed.List(Folder, Candidate)) {
            ::unlinkat(Folder, Candidate.c_str(), 0);
            if (Made == TMade::Descriptor)
                ::close(Result);
            errno = ENOMEM;
            return -1;
        }
        if (Result >= 0) {
            Name.swap(Candidate);
            return Result;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

void RemoveAndDie(int Signal)
{
    const int SavedErrno = errno;
    RemoveAllTemporaries();
    std::signal(Signal, SIG_DFL);
    sigset_t Set;
    sigemptyset(&Set);
    sigaddset(&Set, Signal);
    pthread_sigmask(SIG_UNBLOCK, &Set, nullptr);
    ::raise(Signal);
    errno = SavedErrno;
    ::_exit(128 + Signal);
}

} // namespace

bool TListedTemporary::List(int Folder, const std::string& Name) noexcept
{
    Forget();
    char* Copy = ::strdup(Name.c_str());
    TSlot* Free = Copy ? ClaimSlot() : nullptr;
    if (!Free) {
        std::free(Copy);
        return false;
    }
    Free->Folder = Folder;
    Free->Name = Copy;
    Free->State.store(Live);
    Slot = Free;
    return true;
}

void TListedTemporary::Forget() noexcept
{
    auto* Own = static_cast<TSlot*>(Slot);
    Slot = nullptr;
    int Expected = Live;
    // A slot being removed by a signal handler is left to it.
    if (Own && Own->State.compare_exchange_strong(Expected, Claimed)) {
        std::free(Own->Name);
        Own->Name = nullptr;
        Own->State.store(Free);
    }
}

int CreateTemporary(int Folder, mode_t Mode, std::string& Name, TListedTemporary& Listed)
{
    Name.clear();
    if (CanLinkUnnamedFiles()) {
        const int Handle = ::openat(Folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, Mode);
        if (Handle >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
            return Handle;
    }
    return TakeFreshName(Folder, Name, Listed, TMade::Descriptor, [&](const std::string& Candidate) {
        return ::openat(Folder, Candidate.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, Mode);
    });
}

int LinkTemporary(
    int Handle, int Folder, const std::string& FileName, TLinkName Kind, std::string& Name, TListedTemporary& Listed)
{
    char Source[64];
    std::snprintf(Source, sizeof Source, "/proc/self/fd/%d", Handle);
    if (Kind == TLinkName::Target)
        return ::linkat(AT_FDCWD, Source, Folder, FileName.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    const int Linked = TakeFreshName(Folder, Name, Listed, TMade::Link, [&](const std::string& Candidate) {
        return ::linkat(AT_FDCWD, Source, Folder, Candidate.c_str(), AT_SYMLINK_FOLLOW);
    });
    return Linked == 0 ? 0 : errno;
}

void RemoveAllTemporaries() noexcept
{
    Dying.store(true);
    // A name being created on another thread is listed within moments.
    for (int Waited = 0; Creating.load() > 0 && Waited < 1000; ++Waited) {
        const timespec Pause { 0, 1'000'000 };
        ::nanosleep(&Pause, nullptr);
    }
    for (TBlock* Block = &FirstBlock; Block; Block = Block->Next.load()) {
        for (TSlot& Slot : Block->Slots) {
            int Expected = Live;
            if (Slot.State.compare_exchange_strong(Expected, Removing))
                ::unlinkat(Slot.Folder, Slot.Name, 0);
        }
    }
}

void RemoveTemporariesOnSignals()
{
    for (const int Signal : InterruptingSignals) {
        struct sigaction Previous = {};
        // A signal ignored by whoever started the program (nohup, say) stays ignored.
        if (::sigaction(Signal, nullptr, &Previous) == 0 && Previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction Action = {};
        Action.sa_handler = RemoveAndDie;
        sigemptyset(&Action.sa_mask);
        for (const int Other : InterruptingSignals)
            sigaddset(&Action.sa_mask, Other);
        ::sigaction(Signal, &Action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}
