/*
 * Turns messages and exceptions into single lines on standard error and keeps track of whether
 * standard output could be written. Lines go out through Progress, which clears the progress line
 * first under its lock. The first failure on standard output is kept in StandardOutputError until
 * CheckedStandardOutput turns it into a message and an exit status, so that call belongs at the
 * end of the run.
 */
#include "commands/Messages.h"

#include "commands/CommandLine.h"

#include "platform/Errors.h"
#include "platform/Parallel.h"
#include "platform/Process.h"
#include "platform/Targets.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

TProgressLine Progress;

std::string ReportText(const std::string& Message)
{
    // The line feed is added after the escaping, which would otherwise take it for a control
    // character of the message.
    return std::string(ProgramName) + ": " + EscapedControls(DisplayText(Message)) + "\n";
}

void Report(const std::string& Message) { Progress.Write(stderr, ReportText(Message).c_str()); }

void ReportFailure(const std::string& Input, const std::exception_ptr& Failure)
{
    Progress.Write(stderr, FailureText(Input, Failure).c_str());
}

namespace {

// Writes Text with its control characters escaped, needing no memory.
void PutEscaped(const char* Text, std::FILE* Stream)
{
    const std::string_view Shown(Text);
    // The inner loop advances Index over all the bytes of one character, so the outer loop has no
    // step of its own.
    for (size_t Index = 0; Index < Shown.size();) {
        bool Escaped = false;
        const size_t Bytes = CharacterBytesAt(Shown, Index, Escaped);
        for (const size_t End = Index + Bytes; Index < End; ++Index) {
            // Starts as a one-character string and is replaced when the byte needs escaping; it
            // has room for four characters and the closing NUL.
            char Escape[5] = { Shown[Index], '\0' };
            if (Escaped)
                EscapeByte(static_cast<unsigned char>(Shown[Index]), Escape);
            std::fputs(Escape, Stream);
        }
    }
}

// "dravik-convert: BEFORE NAME AFTER" and a line feed, the name's control
// characters escaped, written without taking memory.
void ReportWithoutMemory(const char* Before, const char* Name, const char* After) noexcept
{
    // The pieces are written under one hold of the progress lock, so the line cannot be redrawn
    // between them.
    Progress.Quiet([&] {
        std::fputs(ProgramName, stderr);
        std::fputs(": ", stderr);
        std::fputs(Before, stderr);
        PutEscaped(Name, stderr);
        std::fputs(After, stderr);
        std::fputs("\n", stderr);
    });
}

} // namespace

void ReportError(const std::exception& Error) noexcept
{
    // Building the text may itself throw for want of memory, and an exception leaving a noexcept
    // function would end the process.
    try {
        Report(Error.what());
    } catch (...) {
        ReportWithoutMemory("", Error.what(), "");
    }
}

void ReportOutOfMemory(const char* Input) noexcept
{
    if (Input)
        ReportWithoutMemory("Cannot convert file \"", Input, "\". Out of memory.");
    else
        ReportWithoutMemory("", "", "Out of memory.");
}

int StandardOutputError = 0;

void FlushStandardOutput()
{
    if (std::fflush(stdout) != 0 && StandardOutputError == 0)
        StandardOutputError = errno != 0 ? errno : EIO;
}

void PutText(const char* Text, std::FILE* Stream)
{
    // Cleared so that a value left by an earlier call is not taken for the reason of this failure;
    // if it is still 0 afterwards, EIO stands in.
    errno = 0;
    if (std::fputs(Text, Stream) == EOF && Stream == stdout && StandardOutputError == 0)
        StandardOutputError = errno != 0 ? errno : EIO;
}

void PrintLine(const std::string& Line, std::FILE* Stream)
{
    // Quiet holds a lock that is not recursive: what runs here must not call Report or
    // Progress.Write, which take it again. That is why a failure is only stored.
    Progress.Quiet([&] {
        PutText(Line.c_str(), Stream);
        FlushStandardOutput();
    });
}

int CheckedStandardOutput(int Status, int Failed)
{
    FlushStandardOutput();
    // ferror also catches a failed write that did not go through PutText and so left no reason.
    if (StandardOutputError == 0 && !std::ferror(stdout))
        return Status;
    Report("Cannot write to standard output. " + SystemReason(StandardOutputError != 0 ? StandardOutputError : EIO));
    return Status == ExitOk ? Failed : std::max(Status, Failed);
}

namespace {

std::string RawFailureMessage(const std::string& Input, const std::exception_ptr& Failure)
{
    // Rethrown to be sorted by type, so Failure must not be null. The handlers for bad_alloc and
    // system_error must stay ahead of std::exception, their base.
    try {
        std::rethrow_exception(Failure);
    } catch (const Exception& Error) {
        return Error.Message();
    } catch (const std::bad_alloc&) {
        return "Cannot convert file \"" + FullPath(Input) + "\". Out of memory";
    } catch (const std::system_error& Error) {
        // A thread the system could not start lacked memory, as a new does.
        const std::string Reason = IsLackOfMemory(Error) ? "Out of memory" : Error.what();
        return "Cannot convert file \"" + FullPath(Input) + "\". " + Reason;
    } catch (const std::exception& Error) {
        return "Cannot convert file \"" + FullPath(Input) + "\". " + Error.what();
    } catch (...) {
        return "Cannot convert file \"" + FullPath(Input) + "\". Unknown error";
    }
}

} // namespace

std::string FailureMessage(const std::string& Input, const std::exception_ptr& Failure)
{
    return DisplayText(RawFailureMessage(Input, Failure));
}

std::string FailureText(const std::string& Input, const std::exception_ptr& Failure)
{
    // Takes the raw message, not FailureMessage, because ReportText applies DisplayText itself.
    return ReportText(RawFailureMessage(Input, Failure));
}

bool WritesStandardOutput(const std::string& Output) { return IsStandardOutput(Output); }
