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

    // Calls Visit with every name of a list held in a regular file, from where
    // the list started, without moving on; false, visiting none, for a pipe
    // or a terminal. Throws EReadError.
    template <typename TVisit> bool ForEachAhead(TVisit Visit) const;

    // The list's own descriptor.
    int Descriptor() const { return Handle; }

    // The list as messages name it: its full path, or "standard input".
    const std::string& Shown() const { return Name; }

private:
    // Reads the list ahead, calling Visit with each name's bytes, an entry's
    // pieces as they come and an empty piece at each separator.
    bool ReadAhead(void (*Visit)(void* Context, const char* Bytes, size_t Count), void* Context) const;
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

template <typename TVisit> bool TInputList::ForEachAhead(TVisit Visit) const
{
    struct TContext {
        TVisit& Visit;
        std::string Entry;
    } Context { Visit, {} };
    auto Collect = [](void* Opaque, const char* Bytes, size_t Count) {
        auto& Own = *static_cast<TContext*>(Opaque);
        if (Count > 0) {
            Own.Entry.append(Bytes, Count);
        } else if (!Own.Entry.empty()) {
            Own.Visit(Own.Entry);
            Own.Entry.clear();
        }
    };
    if (!ReadAhead(Collect, &Context))
        return false;
    Collect(&Context, nullptr, 0);
    return true;
}
