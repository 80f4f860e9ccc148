#pragma once

// The command line of both programs: options read by one table, as
// getopt_long reads them, and one way to report a usage error.

#include <functional>
#include <optional>
#include <span>
#include <string>

enum TExitStatus { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

// One option of a program.
struct TOptionRow {
    // Tells the handler which option it is given.
    int Id;
    // Its long name without the dashes.
    const char* Long;
    // Its short letter, or 0 when it has none.
    char Short;
    // For an option that takes a value, what the value is, as a usage error
    // names it ("a folder"); null for one that takes none.
    const char* Value;
};

struct TProgramSyntax {
    const char* Name;
    // The "Usage:" lines, each ended by a line feed.
    const char* Synopsis;
    std::span<const TOptionRow> Options;
};

// The Id the handler is given for an argument that is no option.
inline constexpr int OperandId = -1;

// Takes one option with its value (null for one that takes none), or an
// operand (OperandId): nullopt to read on, or the exit status to end with.
using TOptionHandler = std::function<std::optional<int>(int Id, const char* Value)>;

// Reads the arguments in their order as getopt_long reads them: "-oDIR",
// "-o DIR", "--out-dir=DIR" and "--out-dir DIR"; short options grouped
// ("-vj4"); a long name shortened to any prefix no other option shares;
// options anywhere before "--", every argument after it an operand; "-"
// alone an operand. Handle is called for each option and operand. Returns
// the exit status to end with: Handle's, or ExitUsage after a usage error
// has been reported; nullopt once every argument is taken.
std::optional<int> ReadCommandLine(
    const TProgramSyntax& Program, int Count, char** Arguments, const TOptionHandler& Handle);

// Text with its letters A to Z made lower case, as option values and names
// are compared whatever their case.
std::string AsciiLowerCase(std::string Text);

// Reports a usage error on standard error: "NAME: MESSAGE" (its control
// characters escaped, so that it stays one line), the synopsis and where to
// find more. Returns ExitUsage.
int UsageError(const TProgramSyntax& Program, const std::string& Message);
