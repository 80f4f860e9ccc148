#include "export/JpegExport.h"

#include "export/internal/BackgroundWriter.h"
#include "export/internal/CellRows.h"
#include "export/internal/StreamParts.h"

#include "jpeg/JPEGImage.h"
#include "jpeg/LumaEncoder.h"
#include "jpeg/ParallelEncoder.h"
#include "platform/Errors.h"
#include "platform/Parallel.h"
#include "platform/SafeFile.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

namespace {

// Each coding thread holds its parts until they are placed: a picture held
// in memory gets at most HeldPictureMostThreads.
int CodingThreads() { return HeldPictureThreads(); }

// Streams a picture to FileName through Code, which writes to the writer it
// is given and returns false to drop what it wrote; the file replaces the
// target only when Code has written it whole. A failed write is what stops
// the coder, and is reported as the write error it is.
template <class TCode> bool StreamToFile(const std::string& FileName, const TCode& Code)
{
    TReplacingFile File(FileName);
    TBackgroundWriter Writer(File);
    try {
        if (!Code(Writer))
            return false;
    } catch (const EJPEG&) {
        RethrowAbandoned(nullptr, Writer.Finish(), File);
    }
    if (const int Error = Writer.Finish())
        File.ThrowWriteError(Error);
    File.Commit();
    return true;
}

// A picture held by its cells is coded from them, never made into rows: by
// the parallel coder where it applies, else by libjpeg's.
void SaveCells(const TCellGrid& Cells, const std::string& FileName)
{
    const TJpegSettings Settings { JpegQuality, false, false };
    const bool Parallel = ParallelEncoderApplies(Settings);
    // Short of memory, the picture is coded again on fewer threads.
    WithFewerThreadsWhenShort(Parallel ? CodingThreads() : 1, [&](int Threads) {
        std::unique_ptr<TCellRows> Rows;
        try {
            Rows = std::make_unique<TCellRows>(Cells, Threads);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory("Not enough memory to save the picture");
        }
        return StreamToFile(FileName, [&](TBackgroundWriter& Writer) {
            if (Parallel) {
                const TParallelJob Job { Cells.Width(), Cells.Height(), TCellRows::SupplyMcuRow, Rows.get(), Threads,
                    PlanMcusPerPart(Cells.Width(), Cells.Height(), Threads) };
                CompressLumaParallel(Settings, Job, TBackgroundWriter::Write, &Writer);
            } else {
                CompressLuma(Settings, Cells.Width(), Cells.Height(), TCellRows::SupplyRows, Rows.get(),
                    TBackgroundWriter::Write, &Writer);
            }
            return true;
        });
    });
}

// A gray bitmap, such as every mosaic, is encoded in place on several threads
// and streamed to the file. False, leaving the target as it was, when a pixel
// is not gray.
bool SaveGrayBitmap(const TBitmap& Bitmap, const std::string& FileName)
{
    const TJpegSettings Settings { JpegQuality, false, false };
    if (Bitmap.Empty() || !ParallelEncoderApplies(Settings))
        return false;
    return StreamToFile(FileName, [&](TBackgroundWriter& Writer) {
        return CompressGrayBitmapParallel(Settings, Bitmap, CodingThreads(), TBackgroundWriter::Write, &Writer);
    });
}

} // namespace

void SaveBitmapAsJpeg(const TBitmap& Bitmap, const std::string& FileName)
{
    if (const TCellGrid* Cells = Bitmap.Cells(); Cells && !Bitmap.Empty()) {
        SaveCells(*Cells, FileName);
        return;
    }
    if (SaveGrayBitmap(Bitmap, FileName))
        return;
    TJPEGImage Image;
    Image.Assign(Bitmap);
    Image.SetCompressionQuality(JpegQuality);
    Image.Compress();
    Image.SaveToFile(FileName);
}
