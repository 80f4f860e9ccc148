#pragma once

// The one way the converter reads a file on several threads and uses what it
// read in order. The work is cut into ranges, each a few bands of cells of
// the file (or, with no file, anything the sink counts): a pool of threads
// takes the ranges one after another, reads each range's bands and decides
// their cells while the bytes are hot, and runs the sink's parallel step on
// them; the sink's ordered steps then see the ranges in file order, through
// one ordered window, so that what is in flight does not grow with the file.
//
//     file --read--> cells --Work--> [window] --Link--> --Finish--> --Use--> sink
//          (any worker, many ranges at once)   (ordered) (any)     (ordered)
//
// A range's steps happen one after another; Work and Finish of different
// ranges run at the same time on different threads; Link and Use run one
// range at a time, in increasing order of ranges.

#include "convert/PictureSize.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class TFileStream;
class TPipeline;

// Bands First to End - 1 of cells; none when End <= First.
struct TBandSpan {
    int First = 0;
    int End = 0;
};

// Range Range of bands cut BandsPerRange at a time, of Bands in all.
TBandSpan EvenBands(int Range, int BandsPerRange, int Bands);

// Bands a range for a picture read on Threads threads, in multiples of
// Aligned: about a few MiB of the file, for the cache, and at least a few
// ranges a thread where the picture has the bands, so that they end together.
int BandsPerRangeFor(TPictureSize Picture, int Threads, int Aligned = 1);

// One range as a step sees it.
struct TPipelineRange {
    // Its place in file order, 0 to RangeCount() - 1.
    int Index = 0;
    // The slot it holds in the window, 0 to Slots - 1 (see Prepare): what a
    // sink keeps for a range in flight lives in a slot of its own, and the
    // slot serves again, once the range is used, the range Slots after it.
    int Slot = 0;
    TBandSpan Bands;
    // The bands' cells, Columns a band, band Bands.First first: tones (0
    // black, 255 white), or each cell's count of black pixels (see
    // TCellForm). Null when the pipeline reads no file.
    const uint8_t* Cells = nullptr;
    int Columns = 0;

    const uint8_t* BandCells(int Band) const
    {
        return Cells + static_cast<size_t>(Band - Bands.First) * static_cast<size_t>(Columns);
    }
};

// What a pipeline feeds. Every step may throw: the first failure stops the
// pipeline (no range is read or taken further, the threads leave) and Run
// rethrows it.
class TPipelineSink {
public:
    // The ranges, and the bands each covers. Ranges follow each other in
    // the file; two ranges may share a band at their edge (each gets it).
    virtual int RangeCount() const = 0;
    virtual TBandSpan BandsOf(int Range) const = 0;

    // Called once, on the calling thread, before any step: the window's
    // Slots and the Workers (the calling thread 0, the pool's threads, then
    // the helpers' places) that may take steps.
    virtual void Prepare(int Slots, int Workers) = 0;
    // Called on a worker's thread before its first step. A worker other than
    // the calling one that runs out of memory here (std::bad_alloc,
    // EOutOfMemory) leaves its work to the others.
    virtual void StartWorker(int /*Worker*/) { }

    // The parallel step, on the worker that read the range.
    virtual void Work(int Worker, const TPipelineRange& Range) = 0;
    // In order, right after the range before it was linked, under the
    // pipeline's lock: to be quick (say, what a range carries to the next).
    virtual void Link(const TPipelineRange& /*Range*/) { }
    // A second parallel step, once the range is linked.
    virtual void Finish(int /*Worker*/, const TPipelineRange& /*Range*/) { }
    // In order, one range at a time, on any worker (with TPipelineReader,
    // the reader's caller instead): the range's last step, after which its
    // slot serves again.
    virtual void Use(const TPipelineRange& Range) = 0;

protected:
    ~TPipelineSink() = default;
};

// A running job that threads from outside may join: a pipeline (the one
// kind there is; tests stand in their own).
class THelpedJob {
public:
    // The bands of ranges not yet taken; 0 once the job stopped.
    virtual int BandsLeft() const noexcept = 0;
    // Takes steps on the calling thread, as one of the job's helpers, until
    // no range is left to take. Returns false at once when every helper's
    // place is taken, or when the thread had not the memory to start: it is
    // not to try this job again.
    virtual bool Help() noexcept = 0;

protected:
    ~THelpedJob() = default;
};

// Where a pipeline with places for helpers offers itself to threads that
// would otherwise idle (a batch's). Open may throw: the pipeline then goes on
// on its own threads. Close returns once no helper is inside.
class TPipelineDesk {
public:
    virtual void Open(THelpedJob* Job) = 0;
    virtual void Close(THelpedJob* Job) noexcept = 0;

protected:
    ~TPipelineDesk() = default;
};

// What the bands' cells hold for the sink.
enum class TCellForm : uint8_t { Tones, Counts };

// The bytes of ranges, cells and sinks' parts in flight, at most, that the
// window is sized for by default.
inline constexpr int64_t PipelineBudget = int64_t { 12 } << 20;

struct TPipelineOptions {
    // The threads that take steps, the calling one the first of them.
    int Threads = 1;
    // Places for threads from outside (see Help), and the desk that offers
    // the pipeline to them; none without a desk.
    int Helpers = 0;
    TPipelineDesk* Desk = nullptr;
    TCellForm Cells = TCellForm::Tones;
    // What a sink holds for one range in flight, besides its cells, about;
    // with Budget it bounds the window.
    int64_t BytesPerRange = 0;
    int64_t Budget = PipelineBudget;
    // Counts the input's bytes as their bands are read; may be null, may be
    // shared by several pipelines.
    std::atomic<int64_t>* BytesDone = nullptr;
};

class TPipeline final : public THelpedJob {
public:
    // Reads Stream, or nothing when it is null (ranges without cells). The
    // stream's size limit is checked here. Throws EFOpenError.
    TPipeline(TFileStream* Stream, const TPipelineOptions& Options);
    ~TPipeline();
    TPipeline(const TPipeline&) = delete;
    TPipeline& operator=(const TPipeline&) = delete;

    TPictureSize Picture() const { return Size; }
    int BandCount() const;
    int CellColumns() const;
    // The threads that may take steps: the options' threads and helpers.
    int Workers() const;

    // Runs every range of Sink through its steps on the options' threads
    // (the calling one among them; a thread the system cannot start leaves
    // its work to the others) and returns once every range is used.
    // Rethrows the first failure, after every thread left: a read's
    // (EReadError, "The file changed while it was read." among them), a
    // step's, or EOutOfMemory where the calling thread could not start.
    void Run(TPipelineSink& Sink);

    // For a helper's thread (see THelpedJob).
    int BandsLeft() const noexcept override;
    bool Help() noexcept override;

private:
    friend class TPipelineReader;
    struct TWorker;
    struct TShared;
    TPictureSize Size;
    std::unique_ptr<TShared> Shared;
};

// A pipeline whose Use step is its caller's: the ranges come to the calling
// thread in order, one Next at a time, while the pool works ahead; the
// calling thread takes parallel steps itself while it waits. For a consumer
// that pulls (a coder asking for rows).
class TPipelineReader {
public:
    // Starts the pool on Sink (whose Use is never called).
    TPipelineReader(TPipeline& Pipeline, TPipelineSink& Sink);
    // Stops the pool: ranges not yet used are dropped.
    ~TPipelineReader();
    TPipelineReader(const TPipelineReader&) = delete;
    TPipelineReader& operator=(const TPipelineReader&) = delete;

    // Releases the range Next gave last, and gives the next one in order,
    // finished; null once every range was given. Rethrows the pipeline's
    // first failure.
    const TPipelineRange* Next();

private:
    TPipeline& Pipeline;
    bool Started = false;
    bool Holding = false;
};
