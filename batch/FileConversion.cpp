#include "batch/internal/FileConversion.h"

#include "export/PictureExport.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/Parallel.h"
#include "platform/Process.h"
#include "platform/Targets.h"
#include "platform/Threads.h"

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

std::unique_ptr<TFileStream> OpenInput(const std::string& Input, TFolderCache* Folders)
{
    if (Input == StandardStreamName)
        return OpenStandardInput(TFileSharing::Everyone, MaxInputSize);
    return std::make_unique<TFileStream>(Input, TFileSharing::Everyone, TPipeInput::Copied, MaxInputSize, Folders);
}

namespace {

// Refuses a target that is the input being read or another file of the
// batch: replacing an input by a picture would lose it.
class TReadByBatch final : public TTargetCheck {
public:
    TReadByBatch(const TFileStream& Input, const TInputIdentities* Others)
        : Stream(Input)
        , Inputs(Others)
    {
    }
    const char* Refusal(const struct stat& Target) const override
    {
        const bool Read = (Target.st_dev == Stream.DeviceNumber() && Target.st_ino == Stream.InodeNumber())
            || (Inputs && Inputs->Holds(Target.st_dev, Target.st_ino));
        return Read ? "It is the input file" : nullptr;
    }

private:
    const TFileStream& Stream;
    const TInputIdentities* Inputs;
};

// Converts as ConvertUncommitted does, whatever lack of memory stops it
// thrown as it comes.
TUncommittedPicture Convert(const TBatchTask& Task, const TBatchOutput& Output, int ReadingThreads,
    TPipelineDesk* Helpers, const TInputIdentities* Inputs, TFolderCache* Folders, TFileOutcome& Outcome)
{
    // An output to keep is looked at before the input is read at all.
    const bool Keep = Output.Existing == TExisting::Keep;
    if (Keep && (Folders ? Folders->ExistsToKeep(Task.Output) : ExistsToKeep(Task.Output)))
        throw ETargetKept(FileErrorMessage(CreateErrorFormat, FullPath(Task.Output), "It exists already"));
    // A picture in the place of the lines would lose them.
    const bool Lines = Output.LinesOnStandardOutput;
    if (Lines && (Folders ? Folders->IsStandardOutput(Task.Output) : IsStandardOutput(Task.Output)))
        throw EFCreateError(FileErrorMessage(CreateErrorFormat, FullPath(Task.Output), StandardOutputText));
    const std::unique_ptr<TFileStream> Stream = OpenInput(Task.Input, Folders);
    const TReadByBatch Check(*Stream, Inputs);
    Outcome.Bytes = Stream->Size();
    // A small file is not worth the threads; short of memory, the input
    // opened once (standard input is read only once) is converted again on
    // fewer.
    // One thread asked is one thread: the processors are not asked again
    // for each of a batch's many small files.
    const int Threads
        = ReadingThreads == 0 ? 1 : DecideThreads({ .Asked = ReadingThreads + 1, .Bytes = Outcome.Bytes }).Threads;
    return WithFewerThreadsWhenShort(std::min(Threads, ReadingThreads + 1), [&](int Count) {
        const int Reading = Count - 1;
        const TStreamExportOptions Options { Reading, TLumaEncoder::Fast, Helpers, Output.BytesDone, Output.Existing,
            Folders, &Check };
        Outcome.Encoder = EncoderOf(Output.Format, Options);
        TUncommittedPicture Written = ConvertStreamToUncommittedPicture(*Stream, Task.Output, Output.Format, Options);
        Outcome.Picture = Written.Picture;
        if (Output.Describe)
            Outcome.Description = Output.Describe(*Stream, Task.Input, Count);
        Stream->CheckUnchanged();
        return Written;
    });
}

} // namespace

TUncommittedPicture ConvertUncommitted(const TBatchTask& Task, const TBatchOutput& Output, int ReadingThreads,
    TPipelineDesk* Helpers, const TInputIdentities* Inputs, TFolderCache* Folders, TFileOutcome& Outcome)
{
    if (Task.Failure)
        std::rethrow_exception(Task.Failure);
    if (Output.Stopped && Output.Stopped->load(std::memory_order_relaxed))
        throw Exception(FileErrorMessage(ConvertErrorFormat,
            Task.Input == StandardStreamName ? StandardInputName : FullPath(Task.Input), "Interrupted"));
    // However the memory ran out (a new, a band reader, the encoder, the
    // writer), the failure says so in words, naming the input by its full path.
    try {
        return Convert(Task, Output, ReadingThreads, Helpers, Inputs, Folders, Outcome);
    } catch (const std::bad_alloc&) {
    } catch (const EOutOfMemory&) {
    } catch (const EJPEGOutOfMemory&) {
    } catch (const std::system_error& Error) {
        if (!IsLackOfMemory(Error))
            throw;
    }
    const std::string Input = Task.Input == StandardStreamName ? StandardInputName : FullPath(Task.Input);
    throw EOutOfMemory(FileErrorMessage(ConvertErrorFormat, Input, "Out of memory"));
}

// Rethrowing is how the held type is learned; null and every other type give false.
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

TFileOutcome ConvertAndCommit(const TBatchTask& Task, int ReadingThreads, const TBatchOutput& Output,
    const TInputIdentities* Inputs, TFolderCache* Folders) noexcept
{
    TFileOutcome Outcome;
    try {
        TUncommittedPicture Written
            = ConvertUncommitted(Task, Output, ReadingThreads, nullptr, Inputs, Folders, Outcome);
        Written.File->Commit();
        Outcome.Done = true;
    } catch (...) {
        Outcome.Failure = std::current_exception();
    }
    SettleKept(Outcome);
    return Outcome;
}

void SettleKept(TFileOutcome& Outcome) noexcept
{
    try {
        if (Outcome.Failure)
            std::rethrow_exception(Outcome.Failure);
    } catch (const ETargetKept&) {
        Outcome.Failure = nullptr;
        Outcome.Kept = true;
    } catch (...) {
    }
}

TFileOutcome ConvertFile(const TBatchTask& Task, int Threads, const TBatchOutput& Output) noexcept
{
    return ConvertAndCommit(Task, DecideThreads({ .Asked = Threads }).Threads - 1, Output, nullptr, nullptr);
}

void IdentifyInput(const std::string& Input, TInputIdentities& Identities)
{
    if (Input == StandardStreamName)
        Identities.AddOpen(STDIN_FILENO);
    else
        Identities.AddFile(Input);
}
