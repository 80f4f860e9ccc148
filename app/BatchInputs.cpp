/*
 * Hands a batch its tasks one at a time, pairing each input with an output path in one folder.
 * Pulling tasks uses up the named files and then the lists through two cursors that only move
 * forward. Counting and identifying read the lists ahead at offsets of their own, so neither
 * changes what the next pull returns.
 */
#include "app/BatchInputs.h"

#include "platform/Errors.h"

#include <filesystem>

namespace {

// The name of standard input's picture in a batch.
constexpr const char* StandardInputPicture = "stdin";

} // namespace

std::string OutputNameFor(const std::string& Directory, const std::string& Input, TPictureFormat Format)
{
    const std::filesystem::path Name
        = Input == "-" ? std::filesystem::path(StandardInputPicture) : std::filesystem::path(Input).filename();
    // The extension is appended as text, not swapped in, so a dot left in the stem survives:
    // archive.tar.gz has the stem archive.tar and, as a JPEG, becomes archive.tar.jpg.
    return (std::filesystem::path(Directory) / Name.stem()).string() + ExtensionOf(Format);
}

// Named only refers to Files, so the caller's vector must outlive this object.
TBatchInputs::TBatchInputs(const std::vector<std::string>& Files, const std::vector<std::string>& ListNames,
    TInputList::TSeparator Separator, const std::string& Directory, TPictureFormat Format)
    : Named(Files)
    , Folder(Directory)
    , Kind(Format)
{
    for (const std::string& Name : ListNames)
        Lists.push_back(std::make_unique<TInputList>(Name, Separator));
}

bool TBatchInputs::Next(TBatchTask& Task)
{
    if (NextNamed < Named.size()) {
        Task.Input = Named[NextNamed++];
    } else {
        for (;;) {
            // Error is tested here too, so that every call after a failed list returns false:
            // NextList still points at that list.
            if (NextList == Lists.size() || !Error.empty())
                return false;
            try {
                // The new name also steers the output: the file name of ./- is -, so OutputNameFor
                // does not take it for standard input.
                if (Lists[NextList]->Next(Task.Input)) {
                    // A list holds names of files: "-" is one, not standard input.
                    if (Task.Input == "-")
                        Task.Input = "./-";
                    break;
                }
            } catch (const Exception& Failure) {
                Error = Failure.Message();
                return false;
            }
            ++NextList;
        }
    }
    Task.Output = OutputNameFor(Folder, Task.Input, Kind);
    return true;
}

int64_t TBatchInputs::CountAhead() const
{
    int64_t Count = static_cast<int64_t>(Named.size());
    for (const std::unique_ptr<TInputList>& List : Lists) {
        const int64_t Entries = List->CountAhead();
        if (Entries < 0)
            return -1;
        Count += Entries;
    }
    return Count;
}

void TBatchInputs::IdentifyAhead(TInputIdentities& Identities)
{
    for (const std::string& Name : Named)
        Identities.AddFile(Name == "-" ? "/dev/stdin" : Name);
    for (const std::unique_ptr<TInputList>& List : Lists) {
        Identities.AddOpen(List->Descriptor());
        try {
            // A list holds names of files: "-" is one there.
            List->ForEachAhead([&](const std::string& Name) { Identities.AddFile(Name); });
        } catch (const Exception&) {
            // The list's error shows when the batch reaches it.
        }
    }
}
