#include "batch/internal/FileConversion.h"

#include "batch/internal/Processors.h"

#include "export/PictureExport.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/Process.h"

#include <memory>
#include <unistd.h>

std::unique_ptr<TFileStream> OpenInput(const std::string& Input)
{
    if (Input == StandardStreamName)
        return OpenStandardInput(TFileSharing::Everyone, MaxInputSize);
    return std::make_unique<TFileStream>(Input, TFileSharing::Everyone, TPipeInput::Copied, MaxInputSize);
}

TUncommittedPicture ConvertUncommitted(const TBatchTask& Task, const TBatchOutput& Output, int ReadingThreads,
    THelpDesk* Helpers, const TInputIdentities* Inputs, TFileOutcome& Outcome)
{
    const std::unique_ptr<TFileStream> Stream = OpenInput(Task.Input);
    // Replacing an input by a picture would lose it.
    if (Stream->IsFile(Task.Output) || (Inputs && Inputs->HoldsTarget(Task.Output)))
        throw EFCreateError(FileErrorMessage(CreateErrorFormat, FullPath(Task.Output), "It is the input file"));
    Outcome.Bytes = Stream->Size();
    const TStreamExportOptions Options { ReadingThreads, TLumaEncoder::Fast, Helpers, Output.BytesDone };
    Outcome.Encoder = EncoderOf(Output.Format, Options);
    TUncommittedPicture Written = ConvertStreamToUncommittedPicture(*Stream, Task.Output, Output.Format, Options);
    Outcome.Picture = Written.Picture;
    Stream->CheckUnchanged();
    return Written;
}

TFileOutcome ConvertAndCommit(
    const TBatchTask& Task, int ReadingThreads, const TBatchOutput& Output, const TInputIdentities* Inputs) noexcept
{
    TFileOutcome Outcome;
    try {
        TUncommittedPicture Written = ConvertUncommitted(Task, Output, ReadingThreads, nullptr, Inputs, Outcome);
        Written.File->Commit();
        Outcome.Done = true;
    } catch (...) {
        Outcome.Failure = std::current_exception();
    }
    return Outcome;
}

TFileOutcome ConvertFile(const TBatchTask& Task, int Threads, const TBatchOutput& Output) noexcept
{
    return ConvertAndCommit(Task, ReadingThreadsFor(Threads, 1), Output, nullptr);
}

void IdentifyInput(const std::string& Input, TInputIdentities& Identities)
{
    if (Input == StandardStreamName)
        Identities.AddOpen(STDIN_FILENO);
    else
        Identities.AddFile(Input);
}
