#include "FileConversion.h"

#include "export/PictureExport.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/Process.h"

#include <exception>
#include <memory>
#include <new>
#include <string>

namespace {

std::unique_ptr<TFileStream> OpenInput(const std::string& Input)
{
    if (Input == StandardStreamName)
        return OpenStandardInput(TFileSharing::Everyone, MaxInputSize);
    return std::make_unique<TFileStream>(Input, TFileSharing::Everyone, TPipeInput::Copied, MaxInputSize);
}

// Converts as ConvertUncommitted does, whatever lack of memory stops it
// thrown as it comes.
TUncommittedPicture Convert(
    const TBatchTask& Task, const TBatchOutput& Output, int ReadingThreads, THelpDesk* Helpers, TFileOutcome& Outcome)
{
    const std::unique_ptr<TFileStream> Stream = OpenInput(Task.Input);
    // Replacing the input by its own picture would lose it.
    if (Stream->IsFile(Task.Output))
        throw EFCreateError(FileErrorMessage(CreateErrorFormat, FullPath(Task.Output), "It is the input file"));
    Outcome.Bytes = Stream->Size();
    const TStreamExportOptions Options { ReadingThreads, TLumaEncoder::Fast, Helpers, Output.BytesDone };
    Outcome.Encoder = EncoderOf(Output.Format, Options);
    TUncommittedPicture Written = ConvertStreamToUncommittedPicture(*Stream, Task.Output, Output.Format, Options);
    Outcome.Picture = Written.Picture;
    Stream->CheckUnchanged();
    return Written;
}

} // namespace

TUncommittedPicture ConvertUncommitted(
    const TBatchTask& Task, const TBatchOutput& Output, int ReadingThreads, THelpDesk* Helpers, TFileOutcome& Outcome)
{
    if (Task.Failure)
        std::rethrow_exception(Task.Failure);
    // However the memory ran out (a new, a band reader, the encoder), the
    // failure says so in words, naming the input by its full path.
    try {
        return Convert(Task, Output, ReadingThreads, Helpers, Outcome);
    } catch (const std::bad_alloc&) {
    } catch (const EOutOfMemory&) {
    } catch (const EJPEGOutOfMemory&) {
    }
    const std::string Input = Task.Input == StandardStreamName ? StandardInputName : FullPath(Task.Input);
    throw EOutOfMemory(FileErrorMessage(ConvertErrorFormat, Input, "Out of memory"));
}

bool ShortOfMemory(const std::exception_ptr& Failure) noexcept
{
    try {
        if (Failure)
            std::rethrow_exception(Failure);
    } catch (const EOutOfMemory&) {
        return true;
    } catch (...) {
    }
    return false;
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
