#pragma once

#include "commands/InputList.h"

#include "batch/Batch.h"
#include "export/PictureExport.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Whether a batch's pictures keep the folders of their inputs' names.
enum class TFolderKeeping { None, Kept };

// DIR/NAME.jpg or DIR/NAME.png, NAME being the input's name without its last
// extension, "stdin" for standard input ("-"); with TFolderKeeping::Kept,
// DIR/FOLDERS/NAME.jpg, FOLDERS being KeptFolders of the input.
std::string OutputNameFor(const std::string& Directory, const std::string& Input, TPictureFormat Format,
    TFolderKeeping Keeping = TFolderKeeping::None);

// The folders of Input's name made relative, as tar stores a name: a leading
// "/" and every part up to and including the last ".." dropped, and "."
// and empty parts left out, so that they never lead above the folder they
// are kept in. "/srv/a/x.bin" keeps "srv/a", "../b/x.bin" and
// "a/../b/x.bin" keep "b".
std::filesystem::path KeptFolders(const std::string& Input);

// Makes the output folder and those above it that are missing, as mkdir -p
// does, with the caller's umask. No folder is made through a symbolic link
// that neither the caller nor root owns; writing through one is refused for
// each file. Throws EFCreateError.
void MakeOutputFolder(const std::string& Directory);

// Why the inputs and lists would read standard input more than once, or
// nothing: "-", and a name that leads to standard input while that is not a
// regular file (a list "/dev/stdin" on a pipe, say), read it where it is.
std::string StandardInputFault(const std::vector<std::string>& Files, const std::vector<std::string>& Lists);

// Why two of the inputs and lists would read one pipe (a FIFO, say), which
// only the first would read to its end, or nothing.
std::string PipeTwiceFault(const std::vector<std::string>& Files, const std::vector<std::string>& Lists);

// The tasks of a batch into one folder, in the order of their inputs: those
// named on the command line, then the entries of each list, each read only
// as the batch pulls it. The lists are opened one at a time, as the batch
// reaches them. A list that cannot be opened or read on, and an entry that
// cannot be a name, each become a task failing with its message in its
// place; the batch goes on with the next entry or list.
class TBatchInputs final : public TTaskSource {
public:
    // With TFolderKeeping::Kept, each picture's folder under Directory is
    // made as MakeOutputFolder makes it, before the task is handed out; a
    // folder that cannot be made fails that task alone.
    TBatchInputs(const std::vector<std::string>& Files, const std::vector<std::string>& Lists,
        TInputList::TSeparator Separator, const std::string& Directory, TPictureFormat Format,
        TFolderKeeping Keeping = TFolderKeeping::None);

    bool Next(TBatchTask& Task) override;
    // The inputs named, the lists, and the entries of the lists held in
    // regular files, read ahead.
    void IdentifyAhead(TInputIdentities& Identities) override;
    bool WouldWait() override;

    // How many tasks the batch has, the lists counted ahead; -1 when a list
    // can be read only once.
    int64_t CountAhead() const;

private:
    bool NextFromLists(TBatchTask& Task);
    bool Failed(TBatchTask& Task, const std::string& Input, std::exception_ptr Failure);
    bool Take(TBatchTask& Task, std::string Input);

    const std::vector<std::string>& Named;
    const std::vector<std::string>& ListNames;
    const TInputList::TSeparator Kind;
    std::unique_ptr<TInputList> Current;
    const std::string Folder;
    const TPictureFormat Format;
    const TFolderKeeping Keeping;
    // The folder made last, so that the inputs of one folder make it once.
    std::string Made;
    size_t NextNamed = 0;
    size_t NextList = 0;
};
