/*
 * Prepares the process's descriptors and memory limits for the work to come, makes hidden
 * characters in text visible, and turns standard input into a file stream. Filling the closed
 * standard descriptors has to come before other files are opened, or one of those would take
 * number 0, 1 or 2; the memory settings have to come before threads start. Text to be shown is
 * walked a character at a time: each is decoded, judged visible or not, and then copied or escaped
 * byte by byte.
 */
#include "platform/Process.h"

#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <pthread.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

void OpenClosedStandardDescriptors() noexcept
{
    // Going upwards keeps every lower number occupied: with 0 and 2 closed, the first open gets 0
    // and the second gets 2.
    for (int Descriptor = 0; Descriptor <= 2; ++Descriptor) {
        if (::fcntl(Descriptor, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor is the closed one.
        const int Opened = ::open("/dev/null", Descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (Opened >= 0 && Opened != Descriptor)
            ::close(Opened);
    }
}

namespace {

// The character of UTF-8 text at Index and its length in bytes; a byte that
// starts no valid sequence stands for itself.
char32_t CharacterAt(std::string_view Text, size_t Index, size_t& Bytes) noexcept
{
    const auto Lead = static_cast<unsigned char>(Text[Index]);
    // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only begin overlong ones, and
    // from 0xF5 on the code would pass U+10FFFF.
    Bytes = Lead < 0xC2 ? 1 : Lead < 0xE0 ? 2 : Lead < 0xF0 ? 3 : Lead < 0xF5 ? 4 : 1;
    if (Bytes == 1 || Index + Bytes > Text.size()) {
        Bytes = 1;
        return Lead;
    }
    // The shift leaves the lead byte's payload bits. E2 80 AE gives 0x2, then 0x80, then 0x202E,
    // which Invisible() catches.
    char32_t Code = Lead & (0x7F >> Bytes);
    for (size_t Part = 1; Part < Bytes; ++Part) {
        const auto Next = static_cast<unsigned char>(Text[Index + Part]);
        if ((Next & 0xC0) != 0x80) {
            Bytes = 1;
            return Lead;
        }
        Code = (Code << 6) | (Next & 0x3F);
    }
    return Code;
}

// Characters that show nothing themselves but change how the text around
// them is shown: controls, and the invisible format characters, among them
// the bidirectional embeddings, overrides and isolates that reorder a line.
bool Invisible(char32_t Code) noexcept
{
    return Code < 0x20 || (Code >= 0x7F && Code <= 0x9F) || Code == 0xAD || Code == 0x61C || Code == 0x180E
        || (Code >= 0x200B && Code <= 0x200F) || (Code >= 0x2028 && Code <= 0x202E)
        || (Code >= 0x2060 && Code <= 0x2064) || (Code >= 0x2066 && Code <= 0x206F) || Code == 0xFEFF
        || (Code >= 0xFFF9 && Code <= 0xFFFB) || Code == 0xE0001 || (Code >= 0xE0020 && Code <= 0xE007F);
}

} // namespace

// Index must lie inside Text. The result is at least 1, so a loop advancing by it ends even on
// malformed text.
size_t CharacterBytesAt(std::string_view Text, size_t Index, bool& Escaped) noexcept
{
    size_t Bytes = 1;
    Escaped = Invisible(CharacterAt(Text, Index, Bytes));
    return Bytes;
}

void EscapeByte(unsigned char Byte, char (&Escape)[5]) noexcept
{
    // Indexed from byte 7, so a line feed, 10, finds the 'n' at 3.
    static constexpr const char* Named = "abtnvfr";
    Escape[0] = '\\';
    if (Byte >= 7 && Byte <= 13) {
        Escape[1] = Named[Byte - 7];
        Escape[2] = '\0';
        return;
    }
    // Always three octal digits, so a digit following in the text cannot be taken for part of the
    // escape: 0x1B gives \033.
    Escape[1] = static_cast<char>('0' + (Byte >> 6));
    Escape[2] = static_cast<char>('0' + ((Byte >> 3) & 7));
    Escape[3] = static_cast<char>('0' + (Byte & 7));
    Escape[4] = '\0';
}

std::string EscapedControls(const std::string& Text)
{
    std::string Shown;
    Shown.reserve(Text.size());
    for (size_t Index = 0; Index < Text.size();) {
        bool Escaped = false;
        const size_t Bytes = CharacterBytesAt(Text, Index, Escaped);
        // An invisible character is escaped whole, one escape a byte: U+202E becomes \342\200\256.
        for (const size_t End = Index + Bytes; Index < End; ++Index) {
            char Escape[5] = { Text[Index], '\0' };
            if (Escaped)
                EscapeByte(static_cast<unsigned char>(Text[Index]), Escape);
            Shown += Escape;
        }
    }
    return Shown;
}

std::unique_ptr<TFileStream> OpenStandardInput(TFileSharing Sharing, int64_t Limit)
{
    struct stat Status = {};
    if (::fstat(STDIN_FILENO, &Status) != 0)
        ThrowFileError<EFOpenError>(OpenErrorFormat, StandardInputName, errno);
    TDescriptor Handle;
    // A regular file is read in place when its position is at its start; a
    // device is refused as a named one is.
    if (S_ISREG(Status.st_mode) && ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) {
        // Opening anew gives a file position of its own; the duplicate made when that fails shares
        // its position with descriptor 0.
        Handle.Reset(::open(("/proc/self/fd/" + std::to_string(STDIN_FILENO)).c_str(), O_RDONLY | O_CLOEXEC));
        if (!Handle)
            Handle.Reset(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
    } else if (S_ISREG(Status.st_mode) || S_ISFIFO(Status.st_mode) || S_ISSOCK(Status.st_mode)) {
        // Pipes and sockets cannot seek, hence the copy. Limit matters on this path alone.
        Handle = CopyToTemporary(STDIN_FILENO, StandardInputName, Limit);
    } else {
        Handle.Reset(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
    }
    if (!Handle)
        ThrowFileError<EFOpenError>(OpenErrorFormat, StandardInputName, errno);
    return std::make_unique<TFileStream>(std::move(Handle), StandardInputName, Sharing);
}

// With a limit of 1024 and five entries listed, 1020 are left. Where the listing cannot be opened,
// the whole limit is returned.
int64_t DescriptorsLeft() noexcept
{
    rlimit Limit {};
    if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY)
        return INT64_MAX;
    int64_t Open = 0;
    std::error_code Error;
    std::filesystem::directory_iterator Entry("/proc/self/fd", Error);
    const std::filesystem::directory_iterator End;
    for (; !Error && Entry != End; Entry.increment(Error))
        ++Open;
    // The listing itself held one.
    return static_cast<int64_t>(Limit.rlim_cur) - std::max<int64_t>(Open - 1, 0);
}

void FitThreadsToMemoryLimit() noexcept
{
    rlimit Space {};
    rlimit Data {};
    if ((::getrlimit(RLIMIT_AS, &Space) != 0 || Space.rlim_cur == RLIM_INFINITY)
        && (::getrlimit(RLIMIT_DATA, &Data) != 0 || Data.rlim_cur == RLIM_INFINITY))
        return;
    ::mallopt(M_ARENA_MAX, 1); // NOLINT(concurrency-mt-unsafe): called before any thread starts
    pthread_attr_t Attributes;
    if (::pthread_getattr_default_np(&Attributes) != 0)
        return;
    size_t Size = 0;
    // The default stack is only ever lowered, and only for threads started afterwards without a
    // size of their own.
    if (::pthread_attr_getstacksize(&Attributes, &Size) == 0 && Size > ThreadStackBytes
        && ::pthread_attr_setstacksize(&Attributes, ThreadStackBytes) == 0)
        ::pthread_setattr_default_np(&Attributes);
    ::pthread_attr_destroy(&Attributes);
}
