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

void ClearProgress();

// "dravik-convert: MESSAGE." with a line feed. Control characters of names
// are shown escaped, so that a message stays one line and never drives the
// terminal.
std::string ReportText(const std::string& Message);

// Writes Text with its control characters escaped, needing no memory.
void PutEscaped(const char* Text, std::FILE* Stream);

// Writes ReportText(Message) on standard error, clearing the progress line.
void Report(const std::string& Message);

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

// The message for a failed conversion or commit of Input.
std::string FailureText(const std::string& Input, const std::exception_ptr& Failure);

// Whether writing to Output writes to this process's standard output: its
// name, or a name of the very file or pipe standard output is.
bool WritesStandardOutput(const std::string& Output);
