#include "platform/Process.h"

#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

void OpenClosedStandardDescriptors() noexcept
{
    for (int Descriptor = 0; Descriptor <= 2; ++Descriptor) {
        if (::fcntl(Descriptor, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor is the closed one.
        const int Opened = ::open("/dev/null", Descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (Opened >= 0 && Opened != Descriptor)
            ::close(Opened);
    }
}

std::string EscapedControls(const std::string& Text)
{
    static constexpr const char* Named = "abtnvfr";
    std::string Shown;
    Shown.reserve(Text.size());
    for (size_t Index = 0; Index < Text.size(); ++Index) {
        const auto Byte = static_cast<unsigned char>(Text[Index]);
        const bool C1 = Byte == 0xC2 && Index + 1 < Text.size() && static_cast<unsigned char>(Text[Index + 1]) >= 0x80
            && static_cast<unsigned char>(Text[Index + 1]) <= 0x9F;
        if (Byte >= 0x20 && Byte != 0x7F && !C1) {
            Shown += Text[Index];
            continue;
        }
        for (int Part = 0; Part < (C1 ? 2 : 1); ++Part) {
            const auto Code = static_cast<unsigned char>(Text[Index + static_cast<size_t>(Part)]);
            Shown += '\\';
            if (Code >= 7 && Code <= 13) {
                Shown += Named[Code - 7];
            } else {
                Shown += static_cast<char>('0' + (Code >> 6));
                Shown += static_cast<char>('0' + ((Code >> 3) & 7));
                Shown += static_cast<char>('0' + (Code & 7));
            }
        }
        if (C1)
            ++Index;
    }
    return Shown;
}

std::unique_ptr<TFileStream> OpenStandardInput(TFileSharing Sharing, int64_t Limit)
{
    struct stat Status { };
    if (::fstat(STDIN_FILENO, &Status) != 0)
        throw EFOpenError(FileErrorMessage(OpenErrorFormat, StandardInputName, SystemReason(errno)));
    TDescriptor Handle;
    // A regular file is read in place when its position is at its start; a
    // device is refused as a named one is.
    if (S_ISREG(Status.st_mode) && ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) {
        Handle.Reset(::open(("/proc/self/fd/" + std::to_string(STDIN_FILENO)).c_str(), O_RDONLY | O_CLOEXEC));
        if (!Handle)
            Handle.Reset(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
    } else if (S_ISREG(Status.st_mode) || S_ISFIFO(Status.st_mode) || S_ISSOCK(Status.st_mode)) {
        Handle = CopyToTemporary(STDIN_FILENO, StandardInputName, Limit);
    } else {
        Handle.Reset(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
    }
    if (!Handle)
        throw EFOpenError(FileErrorMessage(OpenErrorFormat, StandardInputName, SystemReason(errno)));
    return std::make_unique<TFileStream>(std::move(Handle), StandardInputName, Sharing);
}

int64_t DescriptorsLeft() noexcept
{
    rlimit Limit {};
    if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY)
        return INT64_MAX;
    int64_t Open = 0;
    std::error_code Error;
    for (std::filesystem::directory_iterator Entry("/proc/self/fd", Error), End; !Error && Entry != End;
         Entry.increment(Error))
        ++Open;
    // The listing itself held one.
    return static_cast<int64_t>(Limit.rlim_cur) - std::max<int64_t>(Open - 1, 0);
}
