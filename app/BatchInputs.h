#pragma once

#include "app/InputList.h"

#include "batch/Batch.h"
#include "export/PictureExport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// DIR/NAME.jpg or DIR/NAME.png, NAME being the input's name without its last
// extension, "stdin" for standard input ("-").
std::string OutputNameFor(const std::string& Directory, const std::string& Input, TPictureFormat Format);

// The tasks of a batch into one folder, in the order of their inputs: those
// named on the command line, then the entries of each list, each read only
// as the batch pulls it. A list that cannot be read to its end ends the batch
// there; its error is kept for the caller to report after the outcomes.
class TBatchInputs final : public TTaskSource {
public:
    // Opens every list before anything is converted. Throws EFOpenError.
    TBatchInputs(const std::vector<std::string>& Files, const std::vector<std::string>& Lists,
        TInputList::TSeparator Separator, const std::string& Directory, TPictureFormat Format);

    bool Next(TBatchTask& Task) override;
    // The inputs named, the lists, and the entries of the lists held in
    // regular files, read ahead.
    void IdentifyAhead(TInputIdentities& Identities) override;

    // The message of the list error that ended the batch, or empty.
    const std::string& ListError() const { return Error; }

    // How many inputs the batch has, the lists counted ahead; -1 when a list
    // can be read only once.
    int64_t CountAhead() const;

private:
    const std::vector<std::string>& Named;
    std::vector<std::unique_ptr<TInputList>> Lists;
    const std::string Folder;
    const TPictureFormat Kind;
    size_t NextNamed = 0;
    size_t NextList = 0;
    std::string Error;
};
