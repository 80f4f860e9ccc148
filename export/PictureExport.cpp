#include "export/PictureExport.h"

#include "export/JpegExport.h"
#include "export/NpyExport.h"
#include "export/PngExport.h"
#include "export/StreamExport.h"

#include "jpeg/LumaEncoder.h"

const char* ExtensionOf(TPictureFormat Format)
{
    switch (Format) {
    case TPictureFormat::Jpeg:
        return ".jpg";
    case TPictureFormat::Npy:
        return ".npy";
    case TPictureFormat::Png:
    case TPictureFormat::PngCells:
        break;
    }
    return ".png";
}

std::string EncoderOf(TPictureFormat Format, const TStreamExportOptions& Options)
{
    if (Format == TPictureFormat::Npy)
        return "NumPy array of the cells";
    if (Format != TPictureFormat::Jpeg)
        return "PNG by libpng and zlib";
    const TJpegPathChoice Choice = ChooseJpegPath(TJpegSettings { JpegQuality, false, false }, Options.Encoder);
    return std::string("JPEG by ") + JpegPathName(Choice.Path) + ": " + Choice.Reason;
}

TUncommittedPicture ConvertStreamToUncommittedPicture(
    TFileStream& Stream, const std::string& FileName, TPictureFormat Format, const TStreamExportOptions& Options)
{
    switch (Format) {
    case TPictureFormat::Png:
        return ConvertStreamToUncommittedPng(Stream, FileName, TPngScale::Pixels, Options);
    case TPictureFormat::PngCells:
        return ConvertStreamToUncommittedPng(Stream, FileName, TPngScale::Cells, Options);
    case TPictureFormat::Npy:
        return ConvertStreamToUncommittedNpy(Stream, FileName, Options);
    case TPictureFormat::Jpeg:
        break;
    }
    return ConvertStreamToUncommittedJpeg(Stream, FileName, Options);
}
