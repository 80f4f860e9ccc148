#pragma once

#include "Batch.h"

#include "export/StreamExport.h"

#include <exception>

// Converts Task's input into its output, left to be committed; the sizes go
// to Outcome as soon as they are known. Throws what the conversion throws.
TUncommittedPicture ConvertUncommitted(
    const TBatchTask& Task, const TBatchOutput& Output, int ReadingThreads, THelpDesk* Helpers, TFileOutcome& Outcome);

// The failure of a task whose output name an earlier task took.
std::exception_ptr NameTakenFailure(const TBatchTask& Task) noexcept;
