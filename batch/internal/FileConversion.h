#pragma once

#include "batch/Batch.h"

#include "export/Streaming.h"
#include "platform/FolderCache.h"

#include <exception>

// The name that stands for standard input as an INPUT of a task.
inline constexpr const char* StandardStreamName = "-";

// Converts Task's input into its output, a picture of Output's format left to
// be committed; the sizes go to Outcome as soon as they are known, and the
// bytes read to Output.BytesDone. The input is read without a lock, a pipe
// it names copied first, standard input for "-". A target that is the input
// itself, under any name, or another file the batch reads, one of Inputs, is
// refused before anything is written, and so is, when Output says that
// standard output holds lines, the file standard output is; a target to keep
// that exists fails as ETargetKept before the input is opened; an input that changed while it was
// read fails, its output dropped. A lack of memory, wherever it struck,
// fails as EOutOfMemory, "Cannot convert file "<input>". Out of memory".
// Names are resolved in the folders Folders keeps, when it is not null.
TUncommittedPicture ConvertUncommitted(const TBatchTask& Task, const TBatchOutput& Output, int ReadingThreads,
    TPipelineDesk* Helpers, const TInputIdentities* Inputs, TFolderCache* Folders, TFileOutcome& Outcome);

// ConvertUncommitted followed by the commit.
TFileOutcome ConvertAndCommit(const TBatchTask& Task, int ReadingThreads, const TBatchOutput& Output,
    const TInputIdentities* Inputs, TFolderCache* Folders) noexcept;

// Turns an outcome that failed because its target was kept into a kept one.
void SettleKept(TFileOutcome& Outcome) noexcept;

// Adds the file Input names, standard input for "-", to Identities.
void IdentifyInput(const std::string& Input, TInputIdentities& Identities);

// Whether Failure is a conversion's lack of memory, which fewer conversions
// at once may mend.
bool ShortOfMemory(const std::exception_ptr& Failure) noexcept;
