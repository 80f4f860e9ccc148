#include "export/JpegExport.h"

#include "export/internal/BackgroundWriter.h"
#include "export/internal/StreamParts.h"

#include "jpeg/JPEGImage.h"
#include "jpeg/ParallelEncoder.h"
#include "platform/Errors.h"
#include "platform/Parallel.h"
#include "platform/SafeFile.h"

#include <algorithm>

namespace {

// A gray bitmap, such as every mosaic, is encoded in place on several threads
// and streamed to the file. False, leaving the target as it was, when a pixel
// is not gray.
bool SaveGrayBitmap(const TBitmap& Bitmap, const std::string& FileName)
{
    const TJpegSettings Settings { JpegQuality, false, false };
    if (Bitmap.Empty() || !ParallelEncoderApplies(Settings))
        return false;
    TReplacingFile File(FileName);
    TBackgroundWriter Writer(File);
    const int Threads = std::min(ProcessorCount(), MaxStageThreads);
    try {
        if (!CompressGrayBitmapParallel(Settings, Bitmap, Threads, TBackgroundWriter::Write, &Writer))
            return false;
    } catch (const EJPEG&) {
        RethrowAbandoned(nullptr, Writer.Finish(), File);
    }
    if (const int Error = Writer.Finish())
        File.ThrowWriteError(Error);
    File.Commit();
    return true;
}

} // namespace

void SaveBitmapAsJpeg(const TBitmap& Bitmap, const std::string& FileName)
{
    if (SaveGrayBitmap(Bitmap, FileName))
        return;
    TJPEGImage Image;
    Image.Assign(Bitmap);
    Image.SetCompressionQuality(JpegQuality);
    Image.Compress();
    Image.SaveToFile(FileName);
}
