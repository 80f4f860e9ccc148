/*
 * Reads a list of names through one descriptor in two independent ways. Next consumes it: Fill
 * loads a piece, and Next cuts entries out of it, joining those that cross pieces. ReadAhead goes
 * over a regular file from Origin with a buffer and offset of its own, so it can run before or
 * between calls of Next without disturbing them. Both turn a failed read into an exception through
 * Fail.
 */
#include "app/InputList.h"

#include "platform/Errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t PieceBytes = 64 * 1024;

// A negative Offset reads at the descriptor's position and moves it; any other uses pread, which
// leaves that position alone. A read interrupted by a signal is simply repeated.
ssize_t ReadRetrying(int Handle, char* Buffer, size_t Count, int64_t Offset = -1)
{
    for (;;) {
        const ssize_t Got = Offset < 0 ? ::read(Handle, Buffer, Count) : ::pread(Handle, Buffer, Count, Offset);
        if (Got >= 0 || errno != EINTR)
            return Got;
    }
}

} // namespace

TInputList::TInputList(const std::string& FileName, TSeparator Kind)
    : Separator(Kind == TSeparator::Nul ? '\0' : '\n')
    , Piece(PieceBytes)
{
    if (FileName == "-") {
        Name = "standard input";
        Handle = STDIN_FILENO;
        // Standard input may start partway into a file, so its present position is kept, not 0. On
        // a pipe lseek gives -1, which marks the list as readable once.
        Origin = ::lseek(Handle, 0, SEEK_CUR);
        return;
    }
    Name = FullPath(FileName);
    Handle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (Handle < 0)
        throw EFOpenError(FileErrorMessage(OpenErrorFormat, Name, SystemReason(errno)));
    OwnHandle = true;
    struct stat Status { };
    // A folder opens for reading without error, so it is caught here. The destructor does not run
    // when a constructor throws, hence the close by hand.
    if (::fstat(Handle, &Status) == 0 && S_ISDIR(Status.st_mode)) {
        ::close(Handle);
        throw EFOpenError(FileErrorMessage(OpenErrorFormat, Name, "It is a folder, not a file"));
    }
    Origin = ::lseek(Handle, 0, SEEK_CUR);
}

TInputList::~TInputList()
{
    if (OwnHandle)
        ::close(Handle);
}

void TInputList::Fail(const std::string& Reason) const
{
    if (!OwnHandle)
        throw EReadError("Cannot read the list of inputs from standard input. " + Reason);
    throw EReadError(FileErrorMessage(ReadErrorFormat, Name, Reason));
}

bool TInputList::Fill()
{
    if (Ended)
        return false;
    const ssize_t Got = ReadRetrying(Handle, Piece.data(), Piece.size());
    if (Got < 0)
        Fail(SystemReason(errno));
    Start = 0;
    End = static_cast<size_t>(Got);
    // Remembered so that a terminal is not read again after its end-of-file.
    Ended = Got == 0;
    return !Ended;
}

std::string TInputList::Where() const
{
    return (Separator == '\n' ? "Line " : "Entry ") + std::to_string(EntryNumber + 1);
}

bool TInputList::Next(std::string& Entry)
{
    Entry.clear();
    for (;;) {
        // A last name without a separator still counts: "a\nb" gives a, then b, then false.
        if (Start == End && !Fill())
            return !Entry.empty();
        const char* Begin = Piece.data() + Start;
        const auto* Stop = static_cast<const char*>(std::memchr(Begin, Separator, End - Start));
        const size_t Count = static_cast<size_t>((Stop ? Stop : Piece.data() + End) - Begin);
        if (Entry.size() + Count > MaxNameBytes)
            Fail(Where() + " is longer than " + std::to_string(MaxNameBytes) + " bytes");
        if (Separator == '\n' && std::memchr(Begin, '\0', Count))
            Fail(Where() + " holds a NUL byte; a list separated by NUL bytes is read with -0");
        Entry.append(Begin, Count);
        Start += Count;
        if (Stop) {
            ++Start;
            ++EntryNumber;
            if (!Entry.empty())
                return true;
        }
    }
}

int64_t TInputList::CountAhead() const
{
    int64_t Entries = 0;
    return ForEachAhead([&](const std::string&) { ++Entries; }) ? Entries : -1;
}

bool TInputList::ReadAhead(void (*Visit)(void* Context, const char* Bytes, size_t Count), void* Context) const
{
    struct stat Status { };
    if (Origin < 0 || ::fstat(Handle, &Status) != 0 || !S_ISREG(Status.st_mode))
        return false;
    std::vector<char> Buffer(PieceBytes);
    for (int64_t Offset = Origin;;) {
        const ssize_t Got = ReadRetrying(Handle, Buffer.data(), Buffer.size(), Offset);
        if (Got < 0)
            Fail(SystemReason(errno));
        if (Got == 0)
            return true;
        const char* Filled = Buffer.data() + Got;
        for (const char* At = Buffer.data(); At < Filled;) {
            const auto* Stop = static_cast<const char*>(std::memchr(At, Separator, static_cast<size_t>(Filled - At)));
            if (const auto Count = static_cast<size_t>((Stop ? Stop : Filled) - At); Count > 0)
                Visit(Context, At, Count);
            // The entry goes on in the next piece, so no empty Visit is sent: "ab" and then "c\n"
            // reach ForEachAhead as the one name abc.
            if (!Stop)
                break;
            Visit(Context, Stop, 0);
            At = Stop + 1;
        }
        Offset += Got;
    }
}
