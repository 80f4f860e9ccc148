#pragma once

#include "Batch.h"

#include "export/StreamExport.h"

// The name that stands for standard input as an INPUT of a task.
inline constexpr const char* StandardStreamName = "-";

// Converts Task's input into its output, a picture of Output's format left to
// be committed; the sizes go to Outcome as soon as they are known, and the
// bytes read to Output.BytesDone. The input is read with a shared
// lock, standard input for "-". A target that is the input itself, under any
// name, is refused before anything is written; an input that changed while
// it was read fails, its output dropped.
TUncommittedPicture ConvertUncommitted(
    const TBatchTask& Task, const TBatchOutput& Output, int ReadingThreads, THelpDesk* Helpers, TFileOutcome& Outcome);

// Converts Task's input and commits its output, with ReadingThreads reading
// ahead.
TFileOutcome ConvertAndCommit(const TBatchTask& Task, int ReadingThreads, const TBatchOutput& Output) noexcept;
