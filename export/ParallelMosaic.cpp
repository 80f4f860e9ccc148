#include "export/internal/ParallelMosaic.h"

#include "export/internal/BackgroundWriter.h"
#include "export/internal/StreamParts.h"
#include "export/Streaming.h"

#include "convert/Pipeline.h"
#include "jpeg/LumaEncoder.h"
#include "jpeg/ParallelEncoder.h"
#include "platform/Errors.h"
#include "platform/SafeFile.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// Each worker's luma rows of the last bands it painted from a range's cells:
// every row of a band is the same, and consecutive MCU rows share bands.
class TMosaicRows {
public:
    TMosaicRows(TPictureSize Size, int Workers)
        : Picture(Size)
        , RowBytes(LumaRowBytes(Size.Width))
        , Own(static_cast<size_t>(std::max(1, Workers)))
    {
        for (TPainted& Painted : Own)
            Painted.Rows.resize(RowBytes * BandsPerMcuRow);
    }

    // A TRangeRowSupplier; Context is the TMosaicRows.
    static bool Supply(
        void* Context, int Worker, const TPipelineRange& Range, int McuRow, const uint8_t** Rows) noexcept
    {
        auto* Mosaic = static_cast<TMosaicRows*>(Context);
        TPainted& Painted = Mosaic->Own[static_cast<size_t>(Worker)];
        const int Last = Mosaic->Picture.Height - 1;
        for (int Row = 0; Row < McuSide; ++Row) {
            const int Y = std::min(McuSide * McuRow + Row, Last);
            Rows[Row] = Row > 0 && Y / CellSize == std::min(McuSide * McuRow + Row - 1, Last) / CellSize
                ? Rows[Row - 1]
                : Mosaic->BandRow(Painted, Range, Y / CellSize);
        }
        return true;
    }

private:
    struct TPainted {
        std::vector<uint8_t> Rows;
        int Band[BandsPerMcuRow];
        TPainted() { std::fill(std::begin(Band), std::end(Band), -1); }
    };

    // The luma row of band Band, painted from its cells once.
    const uint8_t* BandRow(TPainted& Painted, const TPipelineRange& Range, int Band) const
    {
        const int Slot = Band % BandsPerMcuRow;
        uint8_t* Row = Painted.Rows.data() + RowBytes * static_cast<size_t>(Slot);
        if (Painted.Band[Slot] != Band) {
            PaintBandRow(Range.BandCells(Band), Picture.Width, RowBytes, Row);
            Painted.Band[Slot] = Band;
        }
        return Row;
    }

    const TPictureSize Picture;
    const size_t RowBytes;
    std::vector<TPainted> Own;
};

} // namespace

void EncodeMosaicInParallel(TFileStream& Stream, TPictureSize Picture, int Threads, int Quality, TReplacingFile& File,
    TPipelineDesk* Helpers, std::atomic<int64_t>* BytesDone)
{
    TPipeline Pipeline(&Stream,
        { Threads, Helpers ? MaxPipelineHelpers : 0, Helpers, TCellForm::Tones, 0, PipelineBudget, BytesDone });
    TMosaicRows Rows(Picture, Pipeline.Workers());
    // Parts of a multiple of McuRowsAligned MCU rows share no band, where the
    // picture's width allows.
    const TParallelJob Job { Picture.Width, Picture.Height, nullptr, &Rows, Threads,
        PlanMcusPerPart(Picture.Width, Picture.Height, Pipeline.Workers(), McuRowsAligned), &Pipeline,
        TMosaicRows::Supply };
    TBackgroundWriter Writer(File);
    try {
        CompressLumaParallel(TJpegSettings { Quality, false, false }, Job, TBackgroundWriter::Write, &Writer);
    } catch (const EJPEG&) {
        const int Error = Writer.Finish();
        RethrowAbandoned(nullptr, Error, File);
    } catch (...) {
        Writer.Finish();
        throw;
    }
    if (const int Error = Writer.Finish())
        File.ThrowWriteError(Error);
}
