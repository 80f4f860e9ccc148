#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The names of a list of inputs, one a line or separated by NUL bytes, read
// a piece at a time: a list of any length is held no more than one piece and
// one name at a time. Empty entries are skipped. The list may be a file, a
// pipe or standard input ("-").
class TInputList {
public:
    enum class TSeparator { Newline, Nul };

    // The longest entry taken, in bytes: no longer name can be opened.
    static constexpr size_t MaxNameBytes = 4096;

    // Throws EFOpenError when the list cannot be opened.
    TInputList(const std::string& FileName, TSeparator Separator);
    ~TInputList();
    TInputList(const TInputList&) = delete;
    TInputList& operator=(const TInputList&) = delete;

    // The next name; false at the end of the list. Throws EReadError when
    // reading fails, when an entry is longer than MaxNameBytes, or when a
    // line holds a NUL byte (a NUL-separated list read without -0).
    bool Next(std::string& Name);

    // The entries of a list held in a regular file, all of them from where
    // the list started, counted ahead without moving on; -1 for a pipe or a terminal, whose entries can be read only
    // once. Throws EReadError.
    int64_t CountAhead() const;

    // The list as messages name it: its full path, or "standard input".
    const std::string& Shown() const { return Name; }

private:
    bool Fill();
    [[noreturn]] void Fail(const std::string& Reason) const;
    // "Line <n>" or "Entry <n>", for the entry being read.
    std::string Where() const;

    std::string Name;
    int Handle = -1;
    // Where the list started in a file that can be read again; -1 for a pipe.
    int64_t Origin = -1;
    bool OwnHandle = false;
    const char Separator;
    std::vector<char> Piece;
    size_t Start = 0;
    size_t End = 0;
    bool Ended = false;
    int64_t EntryNumber = 0;
};
