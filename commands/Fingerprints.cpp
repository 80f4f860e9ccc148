/*
 * Compares two mosaics cell by cell, or sums up one of them as counts and a SHA-256, and words the
 * result as a line of text or JSON. Both ways pull rows of tones from TCellBands until it returns
 * null, so a mosaic is never gathered whole here. The streams are checked for changes only after
 * their last row, and a difference picture is committed after that check, so a result rests on
 * files that held still. The text functions at the end work on finished results and read no file.
 */
#include "commands/Fingerprints.h"

#include "commands/internal/Fingerprints.h"
#include "commands/JsonText.h"

#include "batch/Batch.h"
#include "convert/CellBands.h"
#include "export/PalettePng.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr uint8_t BlackTone = 0;

// The colours of the difference, by index: white and black where both agree,
// then black in the first file only, then black in the second only.
constexpr std::array<TPaletteColour, TPalettePng::Colours> DiffPalette = { {
    { 255, 255, 255 },
    { 0, 0, 0 },
    { 255, 0, 0 },
    { 0, 0, 255 },
} };

// Folds two tones into an index of DiffPalette. Tones 0 and 0 give 1 (black), 0 and 255 give 2
// (red), 255 and 0 give 3 (blue); a tone other than 0 counts as white.
uint8_t DiffIndex(uint8_t First, uint8_t Second)
{
    const bool FirstBlack = First == BlackTone;
    const bool SecondBlack = Second == BlackTone;
    if (FirstBlack == SecondBlack)
        return FirstBlack ? 1 : 0;
    return FirstBlack ? 2 : 3;
}

// Counts the cells of two grids of one size that differ, band by band, and
// writes the difference to Diff when there is one.
int64_t CountDiffering(TCellBands& First, TCellBands& Second, TPalettePng* Diff)
{
    const size_t Columns = static_cast<size_t>(First.Columns());
    std::vector<uint8_t> Row(Diff ? Columns : 0);
    int64_t Differing = 0;
    // The two grids must have the same size: only the end of First stops the loop, and Second is
    // taken to have a row for each of its rows.
    while (const uint8_t* A = First.Next()) {
        const uint8_t* B = Second.Next();
        for (size_t Column = 0; Column < Columns; ++Column)
            Differing += A[Column] != B[Column];
        if (!Diff)
            continue;
        for (size_t Column = 0; Column < Columns; ++Column)
            Row[Column] = DiffIndex(A[Column], B[Column]);
        Diff->WriteRow(Row.data());
    }
    return Differing;
}

// Refuses a difference picture that would replace one of the inputs.
void CheckNotAnInput(const std::string& DiffName, const TFileStream& First, const TFileStream& Second)
{
    if (First.IsFile(DiffName) || Second.IsFile(DiffName))
        throw EFCreateError(FileErrorMessage(CreateErrorFormat, FullPath(DiffName), "It is the input file"));
}

std::string Hex(const uint8_t* Bytes, size_t Count)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string Text;
    for (size_t Index = 0; Index < Count; ++Index) {
        // The high half of the byte goes first, so 0x3A becomes "3a".
        Text += Digits[Bytes[Index] >> 4];
        Text += Digits[Bytes[Index] & 0xF];
    }
    return Text;
}

} // namespace

TComparison CompareMosaics(
    const std::string& First, const std::string& Second, const std::string& DiffName, int Threads)
{
    const std::unique_ptr<TFileStream> StreamA = OpenInput(First);
    const std::unique_ptr<TFileStream> StreamB = OpenInput(Second);
    // The files are read at once, band for band, each on its own pipeline:
    // the calling thread takes the bands of both, so that the two share
    // Threads threads.
    const int ThreadsA = (std::max(1, Threads) + 2) / 2;
    // The shares add up to Threads + 1 because the calling thread is counted in both. With 4
    // threads A gets (4 + 2) / 2 = 3 and B gets 4 + 1 - 3 = 2; with 1 thread each gets 1.
    TCellBands A(*StreamA, ThreadsA);
    TCellBands B(*StreamB, std::max(1, Threads) + 1 - ThreadsA);
    TComparison Found;
    Found.Columns[0] = A.Columns();
    Found.Columns[1] = B.Columns();
    Found.Rows[0] = A.Rows();
    Found.Rows[1] = B.Rows();
    // Leaves before the difference is created, with Cells and Differing still 0, which is why
    // ComparisonLine asks for SameGrid first.
    if (!Found.SameGrid())
        return Found;
    std::optional<TPalettePng> Diff;
    if (!DiffName.empty()) {
        // Has to come before the PNG is set up under this name, while the input is still
        // untouched.
        CheckNotAnInput(DiffName, *StreamA, *StreamB);
        Diff.emplace(DiffName, TPictureSize { A.Columns(), A.Rows() }, DiffPalette);
    }
    // Widened before multiplying, since the product of two int sides can pass the range of int.
    Found.Cells = static_cast<int64_t>(A.Columns()) * A.Rows();
    Found.Differing = CountDiffering(A, B, Diff ? &*Diff : nullptr);
    // Both checks throw when a file changed, which skips the Commit below and leaves the picture
    // unwritten under its name.
    StreamA->CheckUnchanged();
    StreamB->CheckUnchanged();
    if (Diff)
        Diff->Commit();
    return Found;
}

std::string ComparisonLine(const std::string& First, const std::string& Second, const TComparison& Found)
{
    const std::string Names = First + " " + Second + " differ: ";
    if (!Found.SameGrid())
        return Names + "grids of " + std::to_string(Found.Columns[0]) + " x " + std::to_string(Found.Rows[0]) + " and "
            + std::to_string(Found.Columns[1]) + " x " + std::to_string(Found.Rows[1]) + " cells";
    if (Found.Differing == 0)
        return {};
    // Cells cannot be 0 here, as Differing is not. For example, 1 of 8 cells prints as 12.5000,
    // while 1 of 3000000 is about 0.00003 and prints as "less than 0.0001".
    const double Percent = 100.0 * static_cast<double>(Found.Differing) / static_cast<double>(Found.Cells);
    std::array<char, 32> Share {};
    // Rounded, a share near either end would read 0 or 100 %, which only
    // none and all are.
    if (Percent < 0.0001)
        std::snprintf(Share.data(), Share.size(), "less than 0.0001");
    else if (Percent > 99.9999 && Found.Differing < Found.Cells)
        std::snprintf(Share.data(), Share.size(), "more than 99.9999");
    else
        std::snprintf(Share.data(), Share.size(), "%.4f", Percent);
    return Names + std::to_string(Found.Differing) + " of " + std::to_string(Found.Cells) + " cells (" + Share.data()
        + " %)";
}

TMosaicInfo DescribeMosaic(const std::string& Input, int Threads)
{
    const std::unique_ptr<TFileStream> Stream = OpenInput(Input);
    TMosaicInfo Info = DescribeStream(*Stream, Threads);
    Stream->CheckUnchanged();
    return Info;
}

TCellTally::TCellTally() { sha256_init(&Hash); }

// Rows are hashed end to end with nothing between them, so the digest does not depend on the
// grid's shape: 2 x 3 and 3 x 2 cells with the same sequence of tones hash alike. The columns and
// rows are reported beside it.
void TCellTally::Add(const uint8_t* Tones, size_t Count)
{
    BlackCells += std::count(Tones, Tones + Count, BlackTone);
    sha256_update(&Hash, Count, Tones);
}

// To be called once, after the last Add: sha256_digest also resets the context, so a second call
// would give the digest of no bytes.
std::string TCellTally::Sha256()
{
    std::array<uint8_t, SHA256_DIGEST_SIZE> Digest {};
    sha256_digest(&Hash, Digest.size(), Digest.data());
    return Hex(Digest.data(), Digest.size());
}

TMosaicInfo DescribeStream(TFileStream& Stream, int Threads)
{
    TCellBands Cells(Stream, Threads);
    TCellTally Tally;
    const size_t Columns = static_cast<size_t>(Cells.Columns());
    while (const uint8_t* Tones = Cells.Next())
        Tally.Add(Tones, Columns);
    return { Stream.Size(), Cells.Picture(), Cells.Columns(), Cells.Rows(), Tally.Black(), Tally.Sha256() };
}

std::string InfoLine(const std::string& Name, const TMosaicInfo& Info)
{
    return "{" + JsonTextMembers("name", Name) + InfoFields(Info) + "}\n";
}

// The text starts with a comma and so must follow another member. The digest needs no JSON
// escaping, being hex digits.
std::string InfoFields(const TMosaicInfo& Info)
{
    return ",\"size\":" + std::to_string(Info.Size) + ",\"width\":" + std::to_string(Info.Picture.Width)
        + ",\"height\":" + std::to_string(Info.Picture.Height) + ",\"columns\":" + std::to_string(Info.Columns)
        + ",\"rows\":" + std::to_string(Info.Rows) + ",\"black_cells\":" + std::to_string(Info.BlackCells)
        + ",\"cells_sha256\":\"" + Info.CellsSha256 + "\"";
}

std::string InfoFieldsOf(TFileStream& Stream, const std::string&, int Threads)
{
    return InfoFields(DescribeStream(Stream, Threads));
}
