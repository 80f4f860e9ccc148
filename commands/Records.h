#pragma once

// The record of each input of a run: one JSON line an input, in the order
// of the inputs, saying what became of it (converted, left alone by -n,
// failed), the picture's name and what is known of its mosaic. --info
// writes them on standard output, --manifest into a file of its own.

#include "batch/Batch.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

class TReplacingFile;

enum class TRecordStatus { Converted, Skipped, Failed };

// {"name":NAME,"status":STATUS[,"output":OUTPUT][,"error":ERROR]FIELDS}
// and a line end, OUTPUT and ERROR left out when empty, each text as
// JsonTextMembers writes it (with its exact bytes in base64 beside it when
// it is not UTF-8); FIELDS are further members, each after a comma, as
// InfoFields makes them.
std::string RecordLine(const std::string& Name, TRecordStatus Status, const std::string& Output,
    const std::string& Error, const std::string& Fields);

// The members known from the size alone: ',"size":...,"width":...,
// "height":...,"columns":...,"rows":...' of an input of Size bytes.
std::string GridFields(int64_t Size);

// The members of a picture left alone that can be had cheaply: the grid of
// its input as that is now, when it is a regular file; and when Output is a
// .npy of that grid, its black cells and cells_sha256, read back. Empty
// when the input is gone.
std::string LeftAloneFields(const std::string& Input, const std::string& Output);

// The record of a task of a batch from its outcome: Output is the picture's
// name as shown, the outcome's Description the members of --info.
std::string RecordOf(const TBatchTask& Task, const std::string& Output, const TFileOutcome& Outcome);

// Where the records of a run go: standard output, a manifest file, or both.
// The manifest is written beside its target and replaces it only once the
// run is over, so that it is always the whole record of one run; a run
// stopped midway leaves the manifest before it as it was.
class TRecords {
public:
    // ManifestName empty for none. A manifest that is a file one of Inputs
    // names is refused. Throws EFCreateError.
    TRecords(bool ToStandardOutput, const std::string& ManifestName, const std::vector<std::string>& Inputs);
    ~TRecords();
    TRecords(const TRecords&) = delete;
    TRecords& operator=(const TRecords&) = delete;

    // Writes one record; a failed write of the manifest shows at Commit.
    void Write(const std::string& Line);

    // Puts the manifest in place; false once it has reported why it could not.
    bool Commit();

private:
    void Flush() noexcept;

    const bool ToOutput;
    std::unique_ptr<TReplacingFile> Manifest;
    std::string Pending;
    int WriteError = 0;
};
