#pragma once

#include "convert/Bitmap.h"
#include "convert/Pipeline.h"
#include "jpeg/Encoding.h"

#include <cstdint>

// Hands worker Worker (0 to the workers of the job's pipeline - 1) the 16 rows of MCU row
// McuRow, rows 16 McuRow to 16 McuRow + 15: rows past the bottom repeat the
// last row, and each holds LumaRowBytes(Width) luma bytes, the last pixel
// repeated past Width. The pointers need stay valid only until the same
// worker's next call. Workers call from threads of their own at the same
// time, each for its own rows, in increasing order within a part. Must not
// throw; returns false to abandon the compression.
using TMcuRowSupplier = bool (*)(void* Context, int Worker, int McuRow, const uint8_t** Rows);

// Hands worker Worker the 16 rows of MCU row McuRow, as TMcuRowSupplier does,
// from the cells of Range, the pipeline's range of the part being coded: the
// bands that the part's MCU rows cover (see TParallelJob::Pipeline).
using TRangeRowSupplier
    = bool (*)(void* Context, int Worker, const TPipelineRange& Range, int McuRow, const uint8_t** Rows);

struct TParallelJob {
    int Width = 0;
    int Height = 0;
    TMcuRowSupplier Supply = nullptr;
    void* SupplyContext = nullptr;
    // The threads that code, the calling thread the first of them.
    int Threads = 1;
    // The MCUs each thread codes at a time; 0 chooses whole MCU rows.
    int64_t McusPerPart = 0;
    // Where given, the parts are the ranges of this pipeline over the file
    // whose picture is coded (its threads, helpers and count of bytes are
    // the pipeline's; Threads should be its threads, and a part is then of
    // whole MCU rows), and their rows come from RangeRows, with Supply's
    // context, in place of Supply.
    TPipeline* Pipeline = nullptr;
    TRangeRowSupplier RangeRows = nullptr;
};

// The MCUs of a part of a Width x Height picture coded on Threads threads:
// whole MCU rows of about a million pixels, and at least a few parts for each
// thread where the picture has the rows, so that the threads end together;
// a multiple of RowsAligned rows where that keeps a part within twice its
// pixels. Each part in flight holds its coded bits and its placed bytes, so
// the size of a part bounds the coder's memory.
int64_t PlanMcusPerPart(int Width, int Height, int Threads, int RowsAligned = 1);

// True when CompressLumaParallel writes these settings with this build's
// libjpeg; otherwise CompressLuma is the way.
bool ParallelEncoderApplies(const TJpegSettings& Settings);

// Encodes the Width x Height gray picture of Job exactly as CompressLuma
// encodes it: the markers and tables come from libjpeg, the entropy-coded
// segment from parts of the MCU sequence coded on Job.Threads threads at once
// (or the threads of Job.Pipeline), each placed into its bytes by any of
// them. The stream goes to Write in pieces, in order, one call at a time,
// from any of the coding threads. A zero width or height writes nothing.
// Throws EJPEG, also when Supply or Write abandons the compression or the
// settings do not apply (see ParallelEncoderApplies); with Job.Pipeline,
// also what its reading throws (EReadError, EOutOfMemory).
void CompressLumaParallel(
    const TJpegSettings& Settings, const TParallelJob& Job, TByteWriter Write, void* WriteContext);

// Encodes Bitmap, read in place, with CompressLumaParallel on Threads threads
// when every pixel is gray (its three bytes equal), as CompressRows encodes
// it; returns false, having written a part of the stream that is to be
// dropped, on finding a pixel that is not. An empty bitmap writes nothing.
// Throws EJPEG as CompressLumaParallel does.
bool CompressGrayBitmapParallel(
    const TJpegSettings& Settings, const TBitmap& Bitmap, int Threads, TByteWriter Write, void* WriteContext);
