/*
 * Reads a list of input names, separated by newlines or NUL bytes, from a file or standard input.
 * Next hands out one entry at a time from a buffer that Fill and ReadPiece refill, joining entries
 * that cross from one piece to the next. A regular file is closed after each piece and reopened by
 * name for the next, with its device and inode compared so that another file is not read in its
 * place. ReadAhead scans the entries to come without moving that position, and is refused where
 * the bytes could be read only once.
 */
#include "commands/InputList.h"

#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/Targets.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t PieceBytes = 64 * 1024;

// A negative Offset reads from the handle's own position and moves it; otherwise pread reads at
// Offset and leaves the position alone. A call interrupted by a signal is repeated, so callers see
// only real errors.
ssize_t ReadRetrying(int Handle, char* Buffer, size_t Count, int64_t Offset = -1)
{
    for (;;) {
        const ssize_t Got = Offset < 0 ? ::read(Handle, Buffer, Count) : ::pread(Handle, Buffer, Count, Offset);
        if (Got >= 0 || errno != EINTR)
            return Got;
    }
}

// Opens a list under the rules of an input's name: no stranger's link in a
// shared folder is followed. A FIFO waits for its writer.
int OpenList(const std::string& FileName, std::string& Reason) { return OpenForReading(FileName, 0, Reason).Release(); }

} // namespace

TInputList::TInputList(const std::string& FileName, TSeparator Kind)
    : Given(FileName)
    , Separator(Kind == TSeparator::Nul ? '\0' : '\n')
    , Piece(PieceBytes)
{
    struct stat Status = {};
    if (FileName == "-") {
        Name = "standard input";
        Handle = STDIN_FILENO;
        // Standard input is read where it is, its position shared.
        Offset = ::fstat(Handle, &Status) == 0 && S_ISREG(Status.st_mode) ? ::lseek(Handle, 0, SEEK_CUR) : -1;
        return;
    }
    Name = FullPath(FileName);
    std::string Reason;
    Handle = OpenList(FileName, Reason);
    if (Handle < 0)
        throw EFOpenError(FileErrorMessage(OpenErrorFormat, Name, Reason));
    OwnHandle = true;
    // The handle is closed by hand before the throw, because the destructor does not run for an
    // object whose constructor throws.
    if (::fstat(Handle, &Status) == 0 && S_ISDIR(Status.st_mode)) {
        ::close(Handle);
        throw EFOpenError(FileErrorMessage(OpenErrorFormat, Name, "It is a folder, not a file"));
    }
    // The device and inode kept here are what Reopen compares with.
    Regular = S_ISREG(Status.st_mode);
    Device = Status.st_dev;
    Inode = Status.st_ino;
}

TInputList::~TInputList()
{
    if (OwnHandle && Handle >= 0)
        ::close(Handle);
}

std::string TInputList::FaultText(const std::string& Reason) const
{
    if (!OwnHandle)
        return "Cannot read the list of inputs from standard input. " + Reason;
    return FileErrorMessage(ReadErrorFormat, Name, Reason);
}

void TInputList::Fail(const std::string& Reason) const { throw EReadError(FaultText(Reason)); }

// Opens the list's file again for its next piece: the same file, or none.
void TInputList::Reopen()
{
    std::string Reason;
    Handle = OpenList(Given, Reason);
    if (Handle < 0)
        Fail(Reason);
    // Catches a list that was replaced under the same name between two pieces. Handle is already
    // set, so the destructor closes it when this throws.
    struct stat Status = {};
    if (::fstat(Handle, &Status) != 0 || Status.st_dev != Device || Status.st_ino != Inode)
        Fail(ChangedWhileReadText);
}

// Pipes and standard input are read on from where they stand. A regular file is read at Offset and
// then let go, so no descriptor is held between pieces.
ssize_t TInputList::ReadPiece()
{
    if (!Regular)
        return ReadRetrying(Handle, Piece.data(), Piece.size());
    if (Handle < 0)
        Reopen();
    const ssize_t Got = ReadRetrying(Handle, Piece.data(), Piece.size(), Offset);
    // Saved because close may overwrite errno, which Fill turns into the message.
    const int Error = errno;
    ::close(Handle);
    Handle = -1;
    errno = Error;
    if (Got > 0)
        Offset += Got;
    return Got;
}

// Overwrites the buffer, so it may be called only when Start has reached End. Once Ended is set
// nothing more is read, so a terminal is not asked again after its end of input.
bool TInputList::Fill()
{
    if (Ended)
        return false;
    const ssize_t Got = ReadPiece();
    if (Got < 0)
        Fail(SystemReason(errno));
    Start = 0;
    End = static_cast<size_t>(Got);
    Ended = Got == 0;
    return !Ended;
}

std::string TInputList::Where() const
{
    return (Separator == '\n' ? "Line " : "Entry ") + std::to_string(EntryNumber + 1);
}

// Returns true with either Entry or Fault filled, and false at the end. From "a", an empty line
// and "b" without a final newline it gives "a", then "b": the empty line is counted but not
// returned, and the unfinished last entry still is.
bool TInputList::Next(std::string& Entry, std::string& Fault)
{
    Entry.clear();
    Fault.clear();
    for (;;) {
        if (Start == End && !Fill())
            return !Entry.empty() || !Fault.empty();
        const char* Begin = Piece.data() + Start;
        const auto* Stop = static_cast<const char*>(std::memchr(Begin, Separator, End - Start));
        const size_t Count = static_cast<size_t>((Stop ? Stop : Piece.data() + End) - Begin);
        // Unlike an entry that is too long, this throws and ends the reading of the whole list.
        if (Separator == '\n' && std::memchr(Begin, '\0', Count))
            Fail(Where() + " holds a NUL byte; a list separated by NUL bytes is read with -0");
        // An entry too long to be a name fails alone: the rest of it is skipped.
        if (Fault.empty() && Entry.size() + Count > MaxNameBytes) {
            Fault = FaultText(Where() + " is longer than " + std::to_string(MaxNameBytes) + " bytes");
            Entry.clear();
        }
        // While Fault is set the bytes are passed over but not kept, up to the next separator, so
        // a huge entry does not grow Entry.
        if (Fault.empty())
            Entry.append(Begin, Count);
        Start += Count;
        if (Stop) {
            ++Start;
            ++EntryNumber;
            if (!Entry.empty() || !Fault.empty())
                return true;
        }
    }
}

bool TInputList::WouldWait() const
{
    const bool ReadAgain = Regular || (!OwnHandle && Offset >= 0);
    if (ReadAgain || Ended || std::memchr(Piece.data() + Start, Separator, End - Start))
        return false;
    // The zero timeout makes poll return at once; 0 means that nothing is ready, while an error or
    // a hang-up counts as no wait.
    pollfd Waiting { Handle, POLLIN, 0 };
    return ::poll(&Waiting, 1, 0) == 0;
}

// A file that cannot be looked at and a folder also give true: opening them fails instead of
// waiting for a writer.
bool TInputList::MayReadAhead(const std::string& FileName)
{
    struct stat Status = {};
    const bool Known = FileName == "-" ? ::fstat(STDIN_FILENO, &Status) == 0 : ::stat(FileName.c_str(), &Status) == 0;
    return !Known || S_ISREG(Status.st_mode) || S_ISDIR(Status.st_mode);
}

// Gives -1 when the list cannot be read ahead. One that cannot be opened counts as 1, while a read
// error is passed on to the caller.
int64_t TInputList::CountAhead(const std::string& FileName, TSeparator Kind)
{
    try {
        int64_t Entries = 0;
        return ForEachAhead(FileName, Kind, [&](const std::string&) { ++Entries; }) ? Entries : -1;
    } catch (const EFOpenError&) {
        return 1;
    }
}

// Visit gets an entry in one or more fragments, and a call with Count 0 marks each separator. For
// "ab", newline, newline, "c" the counts are 2, 0, 0, 1: the last entry has no closing call.
bool TInputList::ReadAhead(void (*Visit)(void* Context, const char* Bytes, size_t Count), void* Context) const
{
    if (!Regular && (OwnHandle || Offset < 0))
        return false;
    std::string Reason;
    // Borrows the open handle if there is one; only a handle opened here is closed below.
    const int Reading = Handle >= 0 ? Handle : OpenList(Given, Reason);
    if (Reading < 0)
        Fail(Reason);
    std::vector<char> Buffer(PieceBytes);
    for (int64_t At = Offset;;) {
        const ssize_t Got = ReadRetrying(Reading, Buffer.data(), Buffer.size(), At);
        if (Got <= 0) {
            const int Error = errno;
            if (Reading != Handle)
                ::close(Reading);
            if (Got < 0)
                Fail(SystemReason(Error));
            return true;
        }
        const char* Filled = Buffer.data() + Got;
        for (const char* Byte = Buffer.data(); Byte < Filled;) {
            const auto* Stop
                = static_cast<const char*>(std::memchr(Byte, Separator, static_cast<size_t>(Filled - Byte)));
            if (const auto Count = static_cast<size_t>((Stop ? Stop : Filled) - Byte); Count > 0)
                Visit(Context, Byte, Count);
            if (!Stop)
                break;
            Visit(Context, Stop, 0);
            Byte = Stop + 1;
        }
        At += Got;
    }
}
