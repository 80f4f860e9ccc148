#pragma once

// How dravik-convert speaks: one line for each message on standard error,
// its control characters escaped, and standard output checked at the end.

#include "commands/CommandLine.h"
#include "commands/ProgressLine.h"

#include <cstdio>
#include <exception>
#include <string>

inline constexpr const char* ProgramName = "dravik-convert";

// The progress line on the terminal: every other line written clears it first,
// so that it starts a line of its own.
extern TProgressLine Progress;

// "dravik-convert: MESSAGE." with a line feed. Control characters of names
// are shown escaped, so that a message stays one line and never drives the
// terminal.
std::string ReportText(const std::string& Message);

// Writes ReportText(Message) on standard error, clearing the progress line.
// Every message of dravik-convert but a usage error goes through Report or
// the functions below.
void Report(const std::string& Message);

// Reports the failed conversion or commit of Input (FailureText).
void ReportFailure(const std::string& Input, const std::exception_ptr& Failure);

// Reports an error that ended the run, as Report does; without the memory
// for that, with the error's own text as it stands.
void ReportError(const std::exception& Error) noexcept;

// Reports a lack of memory, needing none: that Input ("Cannot convert file
// ...") could not be converted, or with a null Input that the run could
// not go on.
void ReportOutOfMemory(const char* Input = nullptr) noexcept;

// A run whose output could not all be written did not go well: a help text
// or a verbose line lost to a full disk or a closed pipe is reported, and the
// exit status says so.
// The reason the first write to standard output failed, 0 while none did.
extern int StandardOutputError;

void FlushStandardOutput();

// Writes Text on Stream. When the write to standard output fails, in the
// flush of a full buffer, its reason is kept as StandardOutputError: the
// next flush would find the buffer dropped and nothing to fail with.
void PutText(const char* Text, std::FILE* Stream = stdout);

// Writes Line on Stream, clearing the progress line, and flushes standard
// output.
void PrintLine(const std::string& Line, std::FILE* Stream = stdout);

// Flushes standard output and returns Status, or when anything written
// there was lost reports it and returns Failed, or Status when higher.
int CheckedStandardOutput(int Status, int Failed = ExitFailed);

// The message for a failed conversion or commit of Input, as the window's
// error box would show it: its full stop added, its names as they are.
std::string FailureMessage(const std::string& Input, const std::exception_ptr& Failure);

// The same as ReportText shows it.
std::string FailureText(const std::string& Input, const std::exception_ptr& Failure);

// Whether writing to Output writes to this process's standard output: its
// name, or a name of the very file or pipe standard output is.
bool WritesStandardOutput(const std::string& Output);
