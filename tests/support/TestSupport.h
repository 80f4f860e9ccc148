#pragma once

#include "convert/Bitmap.h"
#include "convert/Conversion.h"
#include "export/PictureExport.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport {

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes.
class TTempFolder {
public:
    TTempFolder();
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Path() const { return Folder; }
    std::string File(const std::string& Name) const { return (Folder / Name).string(); }
    // The names the folder holds, sorted.
    std::vector<std::string> Names() const;

private:
    std::filesystem::path Folder;
};

// The names Folder holds, sorted.
std::vector<std::string> NamesIn(const std::filesystem::path& Folder);

using TBytes = std::vector<uint8_t>;

void WriteBytes(const std::string& FileName, const TBytes& Bytes);
TBytes ReadBytes(const std::string& FileName);

// Makes FileName a file of Size bytes without writing them. Sized tells
// whether the file system holds a sparse file that large; a file that cannot
// be made at all fails the test.
void MakeSparseFile(const std::string& FileName, int64_t Size, bool& Sized);

// Deterministic bytes; values are drawn around the threshold (sums near 383)
// about half of the time, so black and white pixels both occur often.
TBytes RandomBytes(size_t Count, uint32_t Seed);

// A plain model of the conversion, written straight from its description and
// sharing no code with the engine.
struct TModelPicture {
    int Width = 0;
    int Height = 0;
    // One flag per pixel, row after row: true for black.
    std::vector<bool> Black;
    bool IsBlack(int X, int Y) const { return Black[static_cast<size_t>(Y) * Width + X]; }
};

// W x H for a file of FileSize bytes, in integer arithmetic only.
TPictureSize ModelSizeFor(int64_t FileSize);
// The packed pixels, three bytes each in file order, missing bytes 255.
std::vector<uint8_t> ModelPacking(const TBytes& File, int& Width, int& Height);
// Packed and binarized: black exactly when a pixel's byte sum is at most 383.
TModelPicture ModelBinarized(const TBytes& File);
// The cell majority over a binarized picture.
TModelPicture ModelQuantized(const TModelPicture& Binarized);
TModelPicture ModelMosaic(const TBytes& File);

// The cell majority done one position at a time through GetPixel and
// SetPixel, exactly as first described.
void PixelByPixelQuantize(TBitmap& Bitmap);

// The picture of a bitmap as black flags; fails the test on a pixel that is
// neither black nor white.
TModelPicture PictureOf(const TBitmap& Bitmap);
TBitmap BitmapOf(const TModelPicture& Picture);

// The picture as a binary PPM.
TBytes PpmOf(const TModelPicture& Picture);

// The engine's mosaic of a file, as the window's Open makes it: the bitmap
// built from its bytes, then quantized into cells.
TBitmap MosaicOf(const std::string& FileName);
// The bytes SaveBitmapAsJpeg writes for Bitmap.
TBytes JpegOf(const TBitmap& Bitmap);

// Converts Stream into a picture of Format written to FileName and commits
// it, as a conversion of the converter does. Returns the picture's size.
TPictureSize ConvertAndCommit(TFileStream& Stream, const std::string& FileName,
    TPictureFormat Format = TPictureFormat::Jpeg, const TStreamExportOptions& Options = {});

// cjpeg's encoding of a binary PPM at quality 30 with the floating-point
// DCT, an encoder independent of ours. Fails the test when cjpeg fails.
TBytes Cjpeg(const TBytes& Ppm);

struct TProgramResult {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Text, the verbose lines of dravik-convert, without the first, with which
// -v says how many threads the run has and why.
std::string WithoutThreadsLine(const std::string& Text);

// Runs Program with Arguments in WorkingFolder (or the current one), standard
// input empty, and collects what it prints. ExitCode is the exit status, or
// -1 when it did not exit normally.
TProgramResult RunProgram(
    const std::string& Program, const std::vector<std::string>& Arguments, const std::string& WorkingFolder = "");

// RunProgram with the file Piped (relative to WorkingFolder) given on a pipe
// as standard input, through cat; RunProgram itself when Piped is empty.
TProgramResult RunProgramPiped(const std::string& Program, const std::vector<std::string>& Arguments,
    const std::string& Piped, const std::string& WorkingFolder);

} // namespace TestSupport
