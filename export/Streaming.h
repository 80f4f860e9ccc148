#pragma once

// What the streaming exports, JPEG and PNG, share with their callers: the
// options (among them the desk through which a batch lends its idle threads)
// and the written picture left to be committed.

#include "convert/Conversion.h"
#include "convert/Pipeline.h"
#include "jpeg/LumaEncoder.h"
#include "platform/Parallel.h"
#include "platform/SafeFile.h"

#include <atomic>
#include <cstdint>
#include <memory>

// The threads besides the calling one that a streaming export reads, decides
// the cells and codes on by default: with the parallel coder all of them do
// all three, else they read ahead of the calling thread, which encodes. With
// none the calling thread does everything in turn.
inline constexpr int DefaultReadingThreads = HeldPictureMostThreads - 1;

// The threads from outside, a batch's idle ones, that may join the pipeline
// of one conversion at most.
inline constexpr int MaxPipelineHelpers = 2;

struct TStreamExportOptions {
    int ReadingThreads = DefaultReadingThreads;
    TLumaEncoder Encoder = TLumaEncoder::Fast;
    // Offered the conversion when it has no reading threads, so that idle
    // threads may join its pipeline; may be null.
    TPipelineDesk* Helpers = nullptr;
    // Counts the input's bytes as their bands are converted, so that another
    // thread may show the progress; may be null. Several conversions may
    // share one count.
    std::atomic<int64_t>* BytesDone = nullptr;
    // Whether a target that exists is replaced or kept (ETargetKept).
    TExisting Existing = TExisting::Replace;
    // The folders a batch keeps, in which the picture's name is resolved;
    // may be null.
    TFolderCache* Folders = nullptr;
    // Asked of the file the picture would replace; may be null.
    const TTargetCheck* Check = nullptr;
};

// A written picture whose file replaces its target only once committed.
struct TUncommittedPicture {
    TPictureSize Picture;
    std::unique_ptr<TReplacingFile> File;
};
