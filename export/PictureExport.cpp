#include "PictureExport.h"

#include "PngExport.h"

const char* ExtensionOf(TPictureFormat Format) { return Format == TPictureFormat::Jpeg ? ".jpg" : ".png"; }

TUncommittedPicture ConvertStreamToUncommittedPicture(
    TFileStream& Stream, const std::string& FileName, TPictureFormat Format, const TStreamExportOptions& Options)
{
    switch (Format) {
    case TPictureFormat::Png:
        return ConvertStreamToUncommittedPng(Stream, FileName, TPngScale::Pixels, Options);
    case TPictureFormat::PngCells:
        return ConvertStreamToUncommittedPng(Stream, FileName, TPngScale::Cells, Options);
    case TPictureFormat::Jpeg:
        break;
    }
    return ConvertStreamToUncommittedJpeg(Stream, FileName, Options);
}
