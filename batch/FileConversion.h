#pragma once

#include "Batch.h"

#include "export/StreamExport.h"

// The name that stands for standard input as an INPUT of a task.
inline constexpr const char* StandardStreamName = "-";

// Converts Task's input into its output, left to be committed; the sizes go
// to Outcome as soon as they are known. The input is read with a shared
// lock, standard input for "-". A target that is the input itself, under any
// name, is refused before anything is written; an input that changed while
// it was read fails, its output dropped.
TUncommittedJpeg ConvertUncommitted(
    const TBatchTask& Task, int ReadingThreads, THelpDesk* Helpers, TFileOutcome& Outcome);
