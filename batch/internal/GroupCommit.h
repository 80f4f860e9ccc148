#pragma once

#include "batch/internal/FlushChoice.h"

#include "platform/SafeFile.h"

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

// Files that commits replaced, still held: a file's blocks are freed when its
// last handle closes, which some file systems make slow (ext4 mounted with
// discard trims them on the device then), so a batch frees them off its
// commits. The destructor closes whatever is left.
class TReplacedFiles {
public:
    TReplacedFiles() = default;
    ~TReplacedFiles() { Release(); }
    TReplacedFiles(TReplacedFiles&& Other) noexcept
        : Handles(std::move(Other.Handles))
    {
        Other.Handles.clear();
    }
    TReplacedFiles& operator=(const TReplacedFiles&) = delete;

    bool Empty() const { return Handles.empty(); }
    size_t Size() const { return Handles.size(); }
    // Holds Handle, or closes it at once when there is no memory to hold it.
    void Hold(int Handle) noexcept;
    // Moves Other's files into this one.
    void Take(TReplacedFiles& Other) noexcept;
    // Closes the files, freeing them.
    void Release() noexcept;

private:
    std::vector<int> Handles;
};

// Commits Files, all written in full, and returns what each one's Commit
// would have thrown, or null. Each file is on disk before it is renamed, as
// with Commit; where the file system allows it and Way asks for it, the
// files share one flush of the whole file system instead of a flush each.
// Then each folder is flushed once. The targets they replace are held in
// Replaced, freed when it releases them.
std::vector<std::exception_ptr> CommitTogether(
    const std::vector<TReplacingFile*>& Files, TReplacedFiles& Replaced, TFlushWay Way = TFlushWay::FileSystem);

// Commits Files with CommitTogether the way Choice picks, and tells Choice
// what that took; Guard, when given, is held while Choice is asked and told.
std::vector<std::exception_ptr> CommitAsChosen(const std::vector<TReplacingFile*>& Files, TReplacedFiles& Replaced,
    TFlushChoice& Choice, std::mutex* Guard = nullptr);
