#pragma once

#include "convert/Bitmap.h"
#include "jpeg/Encoding.h"

#include <cstdint>

// Hands worker Worker (0 to the job's Threads + Helpers - 1) the 16 rows of MCU row
// McuRow, rows 16 McuRow to 16 McuRow + 15: rows past the bottom repeat the
// last row, and each holds LumaRowBytes(Width) luma bytes, the last pixel
// repeated past Width. The pointers need stay valid only until the same
// worker's next call. Workers call from threads of their own at the same
// time, each for its own rows, in increasing order within a part. Must not
// throw; returns false to abandon the compression.
using TMcuRowSupplier = bool (*)(void* Context, int Worker, int McuRow, const uint8_t** Rows);

// A running compression that threads other than its own may help along.
class TParallelHelp {
public:
    // The parts not yet taken for coding.
    virtual int PartsLeft() const noexcept = 0;
    // Codes parts on the calling thread, as one of the job's helpers, until
    // none is left to take. Returns false at once when every helper's place
    // is taken, or when the thread has not the memory for a coder of its own.
    virtual bool Help() noexcept = 0;

protected:
    ~TParallelHelp() = default;
};

// Offered the running compression once it has started, and nullptr before it
// ends: from then on no helper may enter, and the call returns only once none
// is inside. Must not throw.
using THelpOffer = void (*)(void* Context, TParallelHelp* Help);

struct TParallelJob {
    int Width = 0;
    int Height = 0;
    TMcuRowSupplier Supply = nullptr;
    void* SupplyContext = nullptr;
    // The threads that code, the calling thread the first of them.
    int Threads = 1;
    // The MCUs each thread codes at a time; 0 chooses whole MCU rows.
    int64_t McusPerPart = 0;
    // Places for threads from outside (see TParallelHelp), workers Threads
    // to Threads + Helpers - 1, and where the compression is offered.
    int Helpers = 0;
    THelpOffer Offer = nullptr;
    void* OfferContext = nullptr;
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
// segment from parts of the MCU sequence coded on Job.Threads threads at once,
// each placed into its bytes by any of them. The stream goes to Write in
// pieces, in order, one call at a time, from any of the coding threads. A
// zero width or height writes nothing. Throws EJPEG, also when Supply or Write abandons the
// compression or the settings do not apply (see ParallelEncoderApplies).
void CompressLumaParallel(
    const TJpegSettings& Settings, const TParallelJob& Job, TByteWriter Write, void* WriteContext);

// Encodes Bitmap, read in place, with CompressLumaParallel on Threads threads
// when every pixel is gray (its three bytes equal), as CompressRows encodes
// it; returns false, having written a part of the stream that is to be
// dropped, on finding a pixel that is not. An empty bitmap writes nothing.
// Throws EJPEG as CompressLumaParallel does.
bool CompressGrayBitmapParallel(
    const TJpegSettings& Settings, const TBitmap& Bitmap, int Threads, TByteWriter Write, void* WriteContext);
