#pragma once

// The mosaic of a file coded by the parallel coder on the one pipeline.
// Internal to the export.

#include "convert/PictureSize.h"

#include <atomic>
#include <cstdint>

class TFileStream;
class TReplacingFile;
class TPipelineDesk;

// Encodes the mosaic of the stream's Picture into File with the parallel
// coder, whose parts are the ranges of a pipeline on Threads threads (the
// calling one among them) over the stream; offered to Helpers, when given,
// whose threads may then join it; BytesDone, when given, counts the input's
// bytes read. Throws EReadError, EOutOfMemory, EWriteError or EJPEG.
void EncodeMosaicInParallel(TFileStream& Stream, TPictureSize Picture, int Threads, int Quality, TReplacingFile& File,
    TPipelineDesk* Helpers = nullptr, std::atomic<int64_t>* BytesDone = nullptr);
