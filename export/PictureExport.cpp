#include "export/PictureExport.h"

#include "export/JpegExport.h"
#include "export/PngExport.h"
#include "export/StreamExport.h"

#include "jpeg/LumaEncoder.h"

#include <algorithm>

const char* ExtensionOf(TPictureFormat Format) { return Format == TPictureFormat::Jpeg ? ".jpg" : ".png"; }

TPictureFormat FormatFromName(const std::string& Output)
{
    std::string Ending = Output.substr(Output.size() - std::min<size_t>(Output.size(), 4));
    std::transform(Ending.begin(), Ending.end(), Ending.begin(),
        [](char Letter) { return Letter >= 'A' && Letter <= 'Z' ? static_cast<char>(Letter - 'A' + 'a') : Letter; });
    return Ending == ".png" ? TPictureFormat::Png : TPictureFormat::Jpeg;
}

std::string EncoderOf(TPictureFormat Format, const TStreamExportOptions& Options)
{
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
    case TPictureFormat::Jpeg:
        break;
    }
    return ConvertStreamToUncommittedJpeg(Stream, FileName, Options);
}
