#pragma once

#include "convert/PictureSize.h"

#include <cstdint>
#include <memory>

class TFileStream;
class TPipeline;
class TPipelineReader;
struct TPipelineRange;

// The cell tones of a file, band after band from the first, read through
// the pipeline: its threads read and decide the bands a little ahead while
// the caller takes them, so that the file is read once at the speed of all
// of them and the memory held does not grow with the file.
class TCellBands {
public:
    // Checks the size limit before anything is read; decides bands on up to
    // Threads threads, the calling one included, from the first call of Next.
    // Throws EFOpenError when the file is too large, EOutOfMemory.
    TCellBands(TFileStream& Stream, int Threads);
    ~TCellBands();
    TCellBands(const TCellBands&) = delete;
    TCellBands& operator=(const TCellBands&) = delete;

    TPictureSize Picture() const;
    int Columns() const;
    int Rows() const;

    // The tones of the next band, Columns() of them, 0 for black and 255 for
    // white; valid until the next call. Null once every band was given.
    // Throws EReadError, EOutOfMemory.
    const uint8_t* Next();

private:
    class TRanges;

    std::unique_ptr<TPipeline> Pipeline;
    std::unique_ptr<TRanges> Ranges;
    std::unique_ptr<TPipelineReader> Reader;
    // The range the next band is in, and that band.
    const TPipelineRange* Current = nullptr;
    int NextBand = 0;
};
