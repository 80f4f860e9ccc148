#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TFileStream;
enum class TFileSharing;

// Opens any of the descriptors 0, 1 and 2 that is closed on /dev/null, so
// that no file opened later gets one of them and receives what is meant for
// standard output or standard error.
void OpenClosedStandardDescriptors() noexcept;

// The text with every control character shown escaped ("\n", "\r", "\t",
// "\033" and so on, C1 controls too), so that a name printed on a terminal
// keeps its message on one line and cannot drive the terminal.
std::string EscapedControls(const std::string& Text);

// The name standard input is shown by in messages.
inline constexpr const char* StandardInputName = "standard input";

// Standard input as a stream. A regular file is read where it is; a pipe or
// socket (or a file read from midway) is first copied to an unlinked
// temporary file, up to a little more than Limit bytes, since the picture's
// size depends on the whole size; a device is refused as a named one is.
// Throws EFOpenError, EReadError or EWriteError.
std::unique_ptr<TFileStream> OpenStandardInput(TFileSharing Sharing, int64_t Limit);

// Descriptors this process may still open before it reaches its limit.
int64_t DescriptorsLeft() noexcept;
