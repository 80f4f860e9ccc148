#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// The names of a list of inputs, one a line or separated by NUL bytes, read
// a piece at a time: a list of any length is held no more than one piece and
// one name at a time. Empty entries are skipped. The list may be a file, a
// pipe or standard input ("-"). A list in a regular file holds no
// descriptor between its pieces, so that a low limit of open files is left
// to the conversions; a pipe stays open, since what it holds would be lost.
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

    // The next entry; false at the end of the list. An entry longer than
    // MaxNameBytes comes with Fault, the message naming its place, and no
    // name; the list goes on after it. Throws EReadError when reading fails,
    // when the file of the list was replaced meanwhile, or when a line holds
    // a NUL byte (a NUL-separated list read without -0).
    bool Next(std::string& Name, std::string& Fault);

    // Whether Next would wait for the list's writer: a pipe or a terminal
    // with no entry at hand.
    bool WouldWait() const;

    // The entries of the list FileName names, counted from where it starts
    // without reading it for the batch; -1 for a pipe or a terminal, whose
    // entries can be read only once, and 1 for a list that cannot be opened
    // (its message). Throws EReadError.
    static int64_t CountAhead(const std::string& FileName, TSeparator Separator);

    // Calls Visit with every name of the list FileName names, when it is held
    // in a regular file, from where the list starts, without reading it for
    // the batch; false, visiting none, for a pipe or a terminal. Throws
    // EFOpenError and EReadError.
    template <typename TVisit>
    static bool ForEachAhead(const std::string& FileName, TSeparator Separator, TVisit Visit);

    // The list as messages name it: its full path, or "standard input".
    const std::string& Shown() const { return Name; }

private:
    // Whether the list FileName names may be opened to be read ahead: not a
    // pipe, whose opening waits for its writer.
    static bool MayReadAhead(const std::string& FileName);
    // Reads the list ahead, calling Visit with each name's bytes, an entry's
    // pieces as they come and an empty piece at each separator.
    bool ReadAhead(void (*Visit)(void* Context, const char* Bytes, size_t Count), void* Context) const;
    bool Fill();
    ssize_t ReadPiece();
    void Reopen();
    std::string FaultText(const std::string& Reason) const;
    [[noreturn]] void Fail(const std::string& Reason) const;
    // "Line <n>" or "Entry <n>", for the entry being read.
    std::string Where() const;

    std::string Given;
    std::string Name;
    int Handle = -1;
    bool OwnHandle = false;
    // A regular file's list: read at Offset, its descriptor closed between
    // pieces and opened again on the same file, whose identity is kept.
    bool Regular = false;
    int64_t Offset = 0;
    dev_t Device = 0;
    ino_t Inode = 0;
    const char Separator;
    std::vector<char> Piece;
    size_t Start = 0;
    size_t End = 0;
    bool Ended = false;
    int64_t EntryNumber = 0;
};

template <typename TVisit>
bool TInputList::ForEachAhead(const std::string& FileName, TSeparator Separator, TVisit Visit)
{
    struct TContext {
        TVisit& Visit;
        std::string Entry;
    } Context { Visit, {} };
    if (!MayReadAhead(FileName))
        return false;
    auto Collect = [](void* Opaque, const char* Bytes, size_t Count) {
        auto& Own = *static_cast<TContext*>(Opaque);
        if (Count > 0) {
            Own.Entry.append(Bytes, Count);
        } else if (!Own.Entry.empty()) {
            Own.Visit(Own.Entry);
            Own.Entry.clear();
        }
    };
    const TInputList List(FileName, Separator);
    if (!List.ReadAhead(Collect, &Context))
        return false;
    Collect(&Context, nullptr, 0);
    return true;
}
