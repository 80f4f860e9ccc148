#pragma once

// The batch: many files converted at once, each outcome reported in the
// order of the inputs; how, RunBatch says.

#include "batch/InputIdentities.h"

#include "convert/Conversion.h"
#include "export/PictureExport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

class TFileStream;
class TFolderCache;

// One file of a batch.
struct TBatchTask {
    std::string Input;
    std::string Output;
    // Why the task fails before anything is opened (an entry of a list that
    // cannot be a name, a list that cannot be read), or null.
    std::exception_ptr Failure = nullptr;
};

// What converting one file came to: on success the input's size in bytes
// and the picture's size, on failure what stopped it (an Exception, or
// std::bad_alloc).
struct TFileOutcome {
    bool Done = false;
    // The output existed and was left alone, as TBatchOutput::Existing asks:
    // neither done nor failed.
    bool Kept = false;
    int64_t Bytes = 0;
    TPictureSize Picture;
    // How the picture was encoded (see EncoderOf).
    std::string Encoder;
    // What TBatchOutput::Describe made of the input, when asked for.
    std::string Description;
    std::exception_ptr Failure;
};

// The tasks of a batch in their order; the scheduler pulls each once, and
// asks for nothing else, so that a source may make its tasks as they are
// pulled. It pulls a task only when it holds fewer than a few hundred
// tasks not yet reported (more with more than 32 jobs), so that a batch of any
// length takes the same memory, apart from 16 bytes for each output name
// taken and 8 for each file read.
class TTaskSource {
public:
    // Fills Task with the next task; false once there is none left.
    virtual bool Next(TBatchTask& Task) = 0;

    // Adds, before the first task is pulled, every file the batch will read
    // that can be known so early: the inputs ahead and the lists themselves.
    // No output of the batch replaces one of them, nor one of the inputs
    // pulled since. A source whose names can be read only once adds none
    // of those; one made of another source asks it.
    virtual void IdentifyAhead(TInputIdentities& Identities) = 0;

    // Whether Next would now wait for tasks still to come (a list read from
    // a pipe whose writer pauses): the batch then starts on the tasks it
    // has instead of waiting for a window full of them. Asked only by the
    // thread that calls Next.
    virtual bool WouldWait() { return false; }

protected:
    ~TTaskSource() = default;
};

// Told about each task on the calling thread, in the order of the tasks.
class TBatchReporter {
public:
    // Task Index is the next one whose outcome is waited for.
    virtual void Awaiting(size_t Index, const TBatchTask& Task) = 0;
    // Task Index has finished: its output is committed or left as it was.
    virtual void Finished(size_t Index, const TBatchTask& Task, const TFileOutcome& Outcome) = 0;

protected:
    ~TBatchReporter() = default;
};

// What a batch writes, and where it counts its progress.
struct TBatchOutput {
    TPictureFormat Format = TPictureFormat::Jpeg;
    // Counts the bytes of the inputs as they are converted; may be null.
    std::atomic<int64_t>* BytesDone = nullptr;
    // Reads each input a second time, on up to Threads threads, from the
    // very stream its picture was made from, once the picture is written and
    // before it is committed; what it returns is the outcome's Description,
    // and what it throws the file's failure. Null for none.
    std::string (*Describe)(TFileStream& Stream, const std::string& Input, int Threads) = nullptr;
    // With TExisting::Keep, an output that exists, or appears before the
    // commit, is kept and its input not converted (-n).
    TExisting Existing = TExisting::Replace;
    // Whether standard output holds lines of the batch's, so that no output
    // may be the file or pipe standard output is.
    bool LinesOnStandardOutput = false;
    // Once it holds true, a task not started yet fails at once, as
    // interrupted, and writes nothing; those under way finish. Null for never.
    const std::atomic<bool>* Stopped = nullptr;
};

// Converts every task of Source on up to Jobs threads, calling Reporter as
// TBatchReporter says. Returns true when every file was converted. Throws
// only what Source or Reporter throw, once the threads have stopped.
//
// A batch is a list of tasks, one input and one output name each, pulled
// from a TTaskSource in order. RunBatch hands them to up to Jobs worker
// threads; each worker takes the next task nobody has taken yet, so the
// tasks one waits for were always taken before it and finish. A chain makes
// a parallel run give what a one-at-a-time run gives: a later task writing
// the output name of an earlier one waits for it, and gets the name only when
// the earlier one failed ("Another input of this batch was already saved
// under this name" otherwise). Inputs are read without locks, so tasks
// reading the same file run at once; "-" reads standard input.
//
// Fewer files than processors leave processors to read bands ahead with:
// each conversion then reads on threads of its own.
// Otherwise a worker with no task left reads ahead for the conversions still
// running (TConversionHelpers, ReadAheadHelpers.h).
//
// With several files, a converted file is not committed by its worker: it
// is queued for a committing thread, which commits as many files together as
// are waiting (CommitTogether, GroupCommit.h), so that they share one flush
// of the file system while the workers go on converting. The files those
// commits replaced are freed by the calling thread (TReplacedFiles), which
// otherwise only waits for the next outcome in input order and hands it to
// the TBatchReporter; so also with one worker (-j 1), which converts on one
// thread. A batch of one file, or one whose threads cannot be started, is
// converted and committed on the calling thread, each file in turn.
//
// Every failure of one file (a read or write error, a lack of memory, the
// name taken) becomes that file's outcome: no exception leaves a worker or
// the committing thread. Turning an outcome into text is the reporter's job.
bool RunBatch(TTaskSource& Source, int Jobs, TBatchReporter& Reporter, const TBatchOutput& Output = {});

// Converts Task's input and commits its output on up to Threads threads:
// those the coding leaves read ahead, as many as the processors allow.
TFileOutcome ConvertFile(const TBatchTask& Task, int Threads, const TBatchOutput& Output = {}) noexcept;

// Converts as ConvertFile does; calls made at once on several threads share
// their commit (one flush of the file system for those waiting together, as
// a batch's files do). Each call returns once its own picture is on disk
// under its name, or has failed. A call alone commits as ConvertFile does.
TFileOutcome ConvertFileTogether(const TBatchTask& Task, int Threads, const TBatchOutput& Output = {}) noexcept;

// Opens Input for reading with a shared lock, as a batch reads it: standard
// input for "-", held or copied as the batch holds it; its name resolved in
// the folders Folders keeps, when not null. Throws EFOpenError.
std::unique_ptr<TFileStream> OpenInput(const std::string& Input, TFolderCache* Folders = nullptr);
