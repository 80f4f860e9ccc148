/*
 * Converts a list of inputs as one batch inside the caller's process and collects the record lines
 * in memory. RunBatch drives a TRecordKeeper, which appends a line for each finished outcome and
 * polls the caller's Stop. The keeper and the batch output share one atomic flag owned by
 * ConvertMany, whose final value goes back through Stopped.
 */
#include "commands/ManyFiles.h"

#include "commands/BatchInputs.h"
#include "commands/Records.h"

#include "batch/Batch.h"
#include "platform/Threads.h"

#include <atomic>
#include <utility>

namespace {

// Keeps each outcome's record, and asks between outcomes whether to stop.
class TRecordKeeper final : public TBatchReporter {
public:
    TRecordKeeper(const TStopRequest& Request, std::atomic<bool>& Flag)
        : Stop(Request)
        , Stopped(Flag)
    {
    }

    void Awaiting(size_t, const TBatchTask&) override { Ask(); }

    void Finished(size_t, const TBatchTask& Task, const TFileOutcome& Outcome) override
    {
        Records.push_back(RecordOf(Task, Task.Output, Outcome));
        Ask();
    }

    std::vector<std::string> Records;

private:
    void Ask()
    {
        // An empty Stop is skipped, since calling an empty std::function throws. Once the flag is
        // set, Stop is not asked again.
        if (Stop && !Stopped.load(std::memory_order_relaxed) && Stop())
            Stopped.store(true, std::memory_order_relaxed);
    }

    const TStopRequest& Stop;
    std::atomic<bool>& Stopped;
};

} // namespace

std::string ManyFilesFault(const std::vector<std::string>& Inputs)
{
    // Both checks run before the loop starts; the standard input fault wins when both find
    // something.
    for (const std::string& Fault : { StandardInputFault(Inputs, {}), PipeTwiceFault(Inputs, {}) })
        if (!Fault.empty())
            return Fault;
    return {};
}

std::vector<std::string> ConvertMany(
    const std::vector<std::string>& Inputs, const TManyFiles& Options, const TStopRequest& Stop, bool& Stopped)
{
    MakeOutputFolder(Options.OutDir);
    const std::vector<std::string> NoLists;
    TBatchInputs Source(Inputs, NoLists, TInputList::TSeparator::Newline, Options.OutDir, Options.Format,
        Options.KeepPaths ? TFolderKeeping::Kept : TFolderKeeping::None);
    std::atomic<bool> Flag = false;
    TRecordKeeper Keeper(Stop, Flag);
    Keeper.Records.reserve(Inputs.size());
    TBatchOutput Output { Options.Format };
    Output.Existing = Options.Existing;
    Output.Stopped = &Flag;
    RunBatch(Source, DecideThreads({ .Asked = Options.Jobs }).Threads, Keeper, Output);
    Stopped = Flag.load();
    // A member of a local is not moved implicitly, so without std::move the records would be
    // copied.
    return std::move(Keeper.Records);
}
