#include "FileConversion.h"

#include "export/PictureExport.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/SafeFile.h"

TUncommittedPicture ConvertUncommitted(
    const TBatchTask& Task, const TBatchOutput& Output, int ReadingThreads, THelpDesk* Helpers, TFileOutcome& Outcome)
{
    TFileStream Stream(Task.Input);
    Outcome.Bytes = Stream.Size();
    TUncommittedPicture Written = ConvertStreamToUncommittedPicture(
        Stream, Task.Output, Output.Format, { ReadingThreads, TLumaEncoder::Fast, Helpers, Output.BytesDone });
    Outcome.Picture = Written.Picture;
    return Written;
}

std::exception_ptr NameTakenFailure(const TBatchTask& Task) noexcept
{
    try {
        return std::make_exception_ptr(EFCreateError(FileErrorMessage(CreateErrorFormat, FullPath(Task.Output),
            "Another input of this batch was already saved under this name")));
    } catch (...) {
        return std::current_exception();
    }
}

TFileOutcome ConvertFile(const TBatchTask& Task, int ReadingThreads, const TBatchOutput& Output) noexcept
{
    TFileOutcome Outcome;
    try {
        TUncommittedPicture Written = ConvertUncommitted(Task, Output, ReadingThreads, nullptr, Outcome);
        Written.File->Commit();
        Outcome.Done = true;
    } catch (...) {
        Outcome.Failure = std::current_exception();
    }
    return Outcome;
}
