/*
 * Builds the JSON line that records what became of each input, and sends such lines to standard
 * output, a manifest, or both. RecordOf picks the status and fields from an outcome, and
 * RecordLine assembles them. For an output left alone, the fields are worked out again from the
 * input's size and, for an array, from the file itself. TRecords gathers manifest lines in Pending
 * and holds back a write error until Commit, which must follow the last Write.
 */
#include "commands/Records.h"

#include "commands/Fingerprints.h"
#include "commands/internal/Fingerprints.h"
#include "commands/JsonText.h"
#include "commands/Messages.h"

#include "convert/Conversion.h"
#include "export/NpyExport.h"
#include "platform/Descriptor.h"
#include "platform/Errors.h"
#include "platform/SafeFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The manifest's bytes gathered before a write.
constexpr size_t ManifestChunkBytes = 64 * 1024;
// The bytes of an array read back at a time.
constexpr size_t ReadBackBytes = 64 * 1024;

const char* StatusName(TRecordStatus Status)
{
    switch (Status) {
    case TRecordStatus::Converted:
        return "converted";
    case TRecordStatus::Skipped:
        return "skipped";
    case TRecordStatus::Failed:
        break;
    }
    return "failed";
}

// Reads Count bytes at Offset of the open file; false when it holds fewer.
bool ReadExactly(int Descriptor, uint8_t* Bytes, size_t Count, off_t Offset)
{
    // pread may return fewer bytes than asked, so the loop carries on from where it stopped; 0
    // means the file ended early.
    while (Count > 0) {
        const ssize_t Read = ::pread(Descriptor, Bytes, Count, Offset);
        if (Read <= 0)
            return false;
        Bytes += Read;
        Count -= static_cast<size_t>(Read);
        Offset += Read;
    }
    return true;
}

// The cells' members of a .npy holding a Columns x Rows grid as written,
// read back; empty when the file holds anything else.
std::string ArrayFields(const std::string& Name, int Columns, int Rows)
{
    // A FIFO put in its place must not hold the run up.
    const TDescriptor File(::open(Name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // The checks are made on the open descriptor, not the name, so they hold for the very file
    // that is read below.
    struct stat Status = {};
    if (File.Get() < 0 || ::fstat(File.Get(), &Status) != 0 || !S_ISREG(Status.st_mode))
        return {};
    const std::string Header = NpyHeader(Rows, Columns);
    // Widened before multiplying, so that a large grid does not overflow int.
    const int64_t Cells = int64_t { Columns } * Rows;
    // An array file is its header and one byte for each cell: a grid of 10 columns and 4 rows
    // needs the header's length plus 40.
    if (Status.st_size != static_cast<off_t>(Header.size()) + Cells)
        return {};
    // One buffer serves the header and then the cells, so it must hold the larger of the header
    // and a chunk, even when the grid has few cells.
    std::vector<uint8_t> Bytes(std::max(Header.size(), std::min<size_t>(ReadBackBytes, Cells)));
    if (!ReadExactly(File.Get(), Bytes.data(), Header.size(), 0)
        || std::memcmp(Header.data(), Bytes.data(), Header.size()) != 0)
        return {};
    TCellTally Tally;
    for (int64_t Offset = 0; Offset < Cells;) {
        const size_t Count = static_cast<size_t>(std::min<int64_t>(ReadBackBytes, Cells - Offset));
        if (!ReadExactly(File.Get(), Bytes.data(), Count, static_cast<off_t>(Header.size() + Offset)))
            return {};
        Tally.Add(Bytes.data(), Count);
        Offset += static_cast<int64_t>(Count);
    }
    return ",\"black_cells\":" + std::to_string(Tally.Black()) + ",\"cells_sha256\":\"" + Tally.Sha256() + "\"";
}

// The grid of cells of the picture of Size bytes, columns x rows.
TPictureSize GridOf(int64_t Size)
{
    const TPictureSize Picture = PictureSizeFor(Size);
    // Rounds up, so a picture one pixel wider than a whole number of cells gets one more column.
    return { (Picture.Width + CellSize - 1) / CellSize, (Picture.Height + CellSize - 1) / CellSize };
}

bool EndsWith(const std::string& Text, const std::string& End)
{
    // The length is compared first, because the subtraction would wrap round for a text shorter
    // than End.
    return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

} // namespace

std::string RecordLine(const std::string& Name, TRecordStatus Status, const std::string& Output,
    const std::string& Error, const std::string& Fields)
{
    // Fields is appended as it stands, so it must be empty or begin with a comma, as GridFields
    // and ArrayFields make it. An empty Output or Error leaves its member out.
    std::string Line = "{" + JsonTextMembers("name", Name) + ",\"status\":\"" + StatusName(Status) + "\"";
    if (!Output.empty())
        Line += "," + JsonTextMembers("output", Output);
    if (!Error.empty())
        Line += "," + JsonTextMembers("error", Error);
    return Line + Fields + "}\n";
}

std::string GridFields(int64_t Size)
{
    const TPictureSize Picture = PictureSizeFor(Size);
    const TPictureSize Grid = GridOf(Size);
    return ",\"size\":" + std::to_string(Size) + ",\"width\":" + std::to_string(Picture.Width)
        + ",\"height\":" + std::to_string(Picture.Height) + ",\"columns\":" + std::to_string(Grid.Width)
        + ",\"rows\":" + std::to_string(Grid.Height);
}

std::string LeftAloneFields(const std::string& Input, const std::string& Output)
{
    struct stat Status = {};
    // Standard input has a size here only when it is redirected from a regular file. A pipe, a
    // missing input or one above MaxInputSize gives no fields, and the record goes without them.
    const bool Known = Input == "-" ? ::fstat(STDIN_FILENO, &Status) == 0 : ::stat(Input.c_str(), &Status) == 0;
    if (!Known || !S_ISREG(Status.st_mode) || Status.st_size > MaxInputSize)
        return {};
    const TPictureSize Grid = GridOf(Status.st_size);
    std::string Fields = GridFields(Status.st_size);
    if (EndsWith(Output, ".npy"))
        Fields += ArrayFields(Output, Grid.Width, Grid.Height);
    return Fields;
}

std::string RecordOf(const TBatchTask& Task, const std::string& Output, const TFileOutcome& Outcome)
{
    // Kept is tested before Done, so a skipped task is never reported as failed. The record names
    // Output, while the array is read back from Task.Output, so the two may differ.
    if (Outcome.Kept)
        return RecordLine(Task.Input, TRecordStatus::Skipped, Output, {}, LeftAloneFields(Task.Input, Task.Output));
    if (!Outcome.Done)
        return RecordLine(Task.Input, TRecordStatus::Failed, Output, FailureMessage(Task.Input, Outcome.Failure), {});
    // Without a description from the conversion, the fields are derived from the count of bytes
    // alone.
    const std::string Fields = Outcome.Description.empty() ? GridFields(Outcome.Bytes) : Outcome.Description;
    return RecordLine(Task.Input, TRecordStatus::Converted, Output, {}, Fields);
}

TRecords::TRecords(bool ToStandardOutput, const std::string& ManifestName, const std::vector<std::string>& Inputs)
    : ToOutput(ToStandardOutput)
{
    // Manifest stays null, which Write and Commit take to mean that there is none.
    if (ManifestName.empty())
        return;
    struct stat Target = {};
    if (::stat(ManifestName.c_str(), &Target) == 0 && S_ISREG(Target.st_mode))
        for (const std::string& Input : Inputs) {
            struct stat Status = {};
            // Device and inode are compared rather than names, so an input reached through a link
            // or another spelling of its path is found too. Replacing it with the manifest would
            // lose it.
            if (Input != "-" && ::stat(Input.c_str(), &Status) == 0 && Status.st_dev == Target.st_dev
                && Status.st_ino == Target.st_ino)
                throw EFCreateError(
                    FileErrorMessage(CreateErrorFormat, FullPath(ManifestName), "It is the input file"));
        }
    Manifest = std::make_unique<TReplacingFile>(ManifestName);
}

TRecords::~TRecords() = default;

void TRecords::Write(const std::string& Line)
{
    // Standard output gets each line at once, while the manifest's lines wait until a chunk has
    // gathered.
    if (ToOutput)
        PrintLine(Line);
    if (!Manifest)
        return;
    Pending += Line;
    if (Pending.size() >= ManifestChunkBytes)
        Flush();
}

void TRecords::Flush() noexcept
{
    // After the first error nothing more is appended, and that error is kept for Commit. Pending
    // is emptied either way, so a failed manifest does not grow in memory for the rest of the run.
    if (WriteError == 0 && !Pending.empty())
        WriteError = Manifest->Append(Pending.data(), Pending.size());
    Pending.clear();
}

bool TRecords::Commit()
{
    if (!Manifest)
        return true;
    // Writes the last partial chunk, which may itself set WriteError, so it must come before the
    // test.
    Flush();
    try {
        // A stored write error is raised inside the try, so that it is reported and answered with
        // false just as a failed commit is.
        if (WriteError != 0)
            Manifest->ThrowWriteError(WriteError);
        Manifest->Commit();
    } catch (const Exception& Error) {
        Report(Error.Message());
        return false;
    }
    return true;
}
