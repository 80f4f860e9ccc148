#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TFileStream;
enum class TFileSharing;

// Opens any of the descriptors 0, 1 and 2 that is closed on /dev/null, so
// that no file opened later gets one of them and receives what is meant for
// standard output or standard error.
void OpenClosedStandardDescriptors() noexcept;

// The text with every control character shown escaped ("\n", "\r", "\t",
// "\033" and so on, C1 controls too), and so every invisible format
// character (the bidirectional controls U+202A to U+202E and U+2066 to
// U+2069, zero-width characters, the byte order mark), byte by byte in octal,
// so that a name printed on a terminal keeps its message on one line, in
// its order, and cannot drive the terminal.
std::string EscapedControls(const std::string& Text);

// The bytes of the character at Text[Index], and whether EscapedControls
// shows them escaped.
size_t CharacterBytesAt(std::string_view Text, size_t Index, bool& Escaped) noexcept;

// One byte's escape as EscapedControls writes it, ended by a NUL byte.
void EscapeByte(unsigned char Byte, char (&Escape)[5]) noexcept;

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

// Under a limit of address space or data (ulimit -v, ulimit -d), makes the
// stacks of threads started from now on ThreadStackBytes, and has every
// thread allocate from the one heap of the process. Each thread's stack is
// reserved whole, 8 MiB by default, and each heap of its own 64 MiB: a few
// threads would take most of such a limit although they use a few pages.
// Without a limit, changes nothing. Called before any thread starts.
void FitThreadsToMemoryLimit() noexcept;
inline constexpr size_t ThreadStackBytes = size_t { 512 } << 10;
