/*
 * Ties each picture format to its file ending, its encoder's description and the export that
 * writes it, and picks a format from an output name. ConvertStreamToUncommittedPicture only
 * dispatches: the chosen export reads the stream and creates the file, and its result goes to the
 * caller as it is.
 */
#include "export/PictureExport.h"

#include "export/JpegExport.h"
#include "export/NpyExport.h"
#include "export/PngExport.h"
#include "export/StreamExport.h"

#include "jpeg/LumaEncoder.h"

#include <algorithm>
#include <cstdlib>

// Each switch below names every format and has no default, so that the
// compiler points at it when a format is added; what follows a switch is
// reached only by a value that is no format.

const char* ExtensionOf(TPictureFormat Format)
{
    switch (Format) {
    case TPictureFormat::Jpeg:
        return ".jpg";
    case TPictureFormat::Png:
    case TPictureFormat::PngCells:
        return ".png";
    case TPictureFormat::Npy:
        return ".npy";
    }
    std::abort();
}

TPictureFormat FormatFromName(const std::string& Output)
{
    // The minimum keeps the subtraction from wrapping round on a short name: "a.b" starts at 3 - 3
    // = 0 and is taken whole.
    std::string Ending = Output.substr(Output.size() - std::min<size_t>(Output.size(), 4));
    // Folds only A to Z, so that no locale matters: ".PnG" becomes ".png".
    std::transform(Ending.begin(), Ending.end(), Ending.begin(),
        [](char Letter) { return Letter >= 'A' && Letter <= 'Z' ? static_cast<char>(Letter - 'A' + 'a') : Letter; });
    if (Ending == ".npy")
        return TPictureFormat::Npy;
    // PngCells shares its ending with Png, so a name never selects it; an empty name gives Jpeg.
    return Ending == ".png" ? TPictureFormat::Png : TPictureFormat::Jpeg;
}

std::string EncoderOf(TPictureFormat Format, const TStreamExportOptions& Options)
{
    switch (Format) {
    case TPictureFormat::Jpeg: {
        // These settings must stay equal to those in ConvertStreamToUncommittedJpeg, or the choice
        // described is made for another encoding.
        const TJpegPathChoice Choice = ChooseJpegPath(TJpegSettings { JpegQuality, false, false }, Options.Encoder);
        return std::string("JPEG by ") + JpegPathName(Choice.Path) + ": " + Choice.Reason;
    }
    case TPictureFormat::Png:
    case TPictureFormat::PngCells:
        return "PNG by libpng and zlib";
    case TPictureFormat::Npy:
        return "NumPy array of the cells";
    }
    std::abort();
}

TUncommittedPicture ConvertStreamToUncommittedPicture(
    TFileStream& Stream, const std::string& FileName, TPictureFormat Format, const TStreamExportOptions& Options)
{
    switch (Format) {
    case TPictureFormat::Jpeg:
        return ConvertStreamToUncommittedJpeg(Stream, FileName, Options);
    case TPictureFormat::Png:
    case TPictureFormat::PngCells:
        // Format is passed on because this export serves both PNG kinds and sizes the picture by
        // it.
        return ConvertStreamToUncommittedPng(Stream, FileName, Format, Options);
    case TPictureFormat::Npy:
        return ConvertStreamToUncommittedNpy(Stream, FileName, Options);
    }
    std::abort();
}
