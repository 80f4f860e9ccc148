#pragma once

// The pipeline's shared state and its threads' steps. Internal to the
// conversion layer.

#include "convert/BandReader.h"
#include "convert/Pipeline.h"
#include "platform/OrderedWindow.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Where a range is: taken and being read and worked on, worked (linked once
// every range before it is), being finished, finished, and being used; free
// again once used.
enum class TRangeState : uint8_t { Free, Working, Worked, Finishing, Finished, Using };

// What a thread does next: Give hands the oldest range to a reader's caller.
enum class TStep : uint8_t { Use, Give, Finish, Work, Wait, Leave };

// Who takes steps: the calling thread of Run and the pool's threads, which
// stay until every range is used; a reader's caller, which leaves when it is
// given a range; a helper, which leaves once no range is left to take.
enum class TRole : uint8_t { Calling, Pull, Pool, Helper };

struct TPipelineSlot {
    TRangeState State = TRangeState::Free;
    std::vector<uint8_t> Cells;
    TPipelineRange Range;
};

struct TPipeline::TWorker {
    int Index = 0;
    std::unique_ptr<TBandReader> Reader;
};

struct TPipeline::TShared {
    using TSlot = TPipelineSlot;

    TShared(TFileStream* Stream, const TPipelineOptions& Options, TPictureSize Picture);

    TFileStream* const Stream;
    TPipelineOptions Options;
    const int Bands;
    const int Columns;
    TPipeline* Owner = nullptr;
    TPipelineSink* Sink = nullptr;
    bool Pulled = false;
    bool Offered = false;
    TOrderedWindow<TSlot> Window { 0, 1 };
    std::vector<std::jthread> Pool;
    std::unique_ptr<TWorker> Caller;

    std::mutex Guard;
    std::condition_variable Changed;
    // The ranges linked so far; whether one is being used.
    int Linked = 0;
    bool Using = false;
    // The threads waiting for a step.
    int Waiting = 0;
    bool Stopped = false;
    std::exception_ptr Failure;
    // Helpers' places taken so far; each is taken once.
    std::atomic<int> HelpersIn = 0;

    int Workers() const;
    int SlotsFor(const TPipelineSink& Sink) const;
    // Sizes the window, prepares Sink, starts the pool and opens the desk.
    void Begin(TPipelineSink& Sink, bool Pulled);
    // Closes the desk, stops and joins the pool.
    void End() noexcept;
    std::exception_ptr Start(TWorker& Worker) noexcept;
    // A pool thread's or a helper's life; false when it could not start.
    bool Serve(int Index, TRole Role) noexcept;

    // Takes steps until Role leaves; for TRole::Pull, returns the range
    // given, or -1 once none is left or the pipeline failed.
    int TakeSteps(TWorker& Worker, TRole Role) noexcept;
    // Under Guard: the next step for Role, and the range it is on.
    TStep NextStep(TRole Role, int& Item);
    // Takes Step on Item outside Guard. Throws what the step throws.
    void Take(TStep Step, int Item, TWorker& Worker);
    void Read(int Item, TWorker& Worker);
    // Under Guard: records that Step on Item ended, with Error if it failed.
    void Done(TStep Step, int Item, std::exception_ptr Error) noexcept;
    void LinkWorked() noexcept;
    int OpenSteps();
    void Wake();
    // Under Guard: keeps the first failure.
    void Fail(std::exception_ptr Error) noexcept;
};
