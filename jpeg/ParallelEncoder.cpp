#include "ParallelEncoder.h"

#include "BlockCoder.h"
#include "platform/Errors.h"

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

// The coder takes the forward DCT and the markers from the library through
// its internal interface, so it is built only for the versions it was checked
// against; every other build keeps the library's own coder.
#if __has_include(<jpegint.h>) && JPEG_LIB_VERSION == 62 && defined(LIBJPEG_TURBO_VERSION_NUMBER) &&            \
    LIBJPEG_TURBO_VERSION_NUMBER >= 2000000 && LIBJPEG_TURBO_VERSION_NUMBER < 3000000
#define DRAVIK_PARALLEL_ENCODER 1
extern "C" {
#include <jpegint.h>
}
#endif

namespace {

[[noreturn]] void ThrowJpegError(int Code)
{
    char Text[64];
    std::snprintf(Text, sizeof Text, "JPEG error #%d", Code);
    throw EJPEG(Text);
}

#ifdef DRAVIK_PARALLEL_ENCODER

// error_exit records the code and jumps back to the setjmp of the function
// that made the library call; those functions own nothing with a destructor.
struct TErrorManager {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
};

[[noreturn]] void JumpOnError(j_common_ptr Info) { std::longjmp(reinterpret_cast<TErrorManager*>(Info->err)->Jump, 1); }

void IgnoreMessage(j_common_ptr) { }

// A destination that keeps the first bytes written, and drops the rest when
// Keep is false.
struct TCapture {
    jpeg_destination_mgr Base;
    bool Keep = true;
    uint8_t Bytes[16384];
};

void StartCapture(j_compress_ptr Info)
{
    auto* Capture = reinterpret_cast<TCapture*>(Info->dest);
    Capture->Base.next_output_byte = Capture->Bytes;
    Capture->Base.free_in_buffer = sizeof Capture->Bytes;
}

boolean CaptureFull(j_compress_ptr Info)
{
    if (reinterpret_cast<TCapture*>(Info->dest)->Keep)
        ERREXIT(Info, JERR_BUFFER_SIZE);
    StartCapture(Info);
    return TRUE;
}

void EndCapture(j_compress_ptr) { }

// A compressor with the export's settings and its errors set up, not created.
struct TCompressor {
    jpeg_compress_struct Info {};
    TErrorManager Errors;
    TCapture Output;

    TCompressor()
    {
        jpeg_std_error(&Errors.Base);
        Errors.Base.error_exit = JumpOnError;
        Errors.Base.output_message = IgnoreMessage;
        Info.err = &Errors.Base;
        Output.Base.init_destination = StartCapture;
        Output.Base.empty_output_buffer = CaptureFull;
        Output.Base.term_destination = EndCapture;
    }
};

// The settings of CompressLuma's fast path: the library's defaults, the
// quality forced to baseline tables, the floating-point DCT, raw YCbCr data.
// Called inside a compressor's setjmp.
void ApplySettings(jpeg_compress_struct* Info, int Width, int Height, int Quality)
{
    Info->image_width = static_cast<JDIMENSION>(Width);
    Info->image_height = static_cast<JDIMENSION>(Height);
    Info->input_components = 3;
    Info->in_color_space = JCS_YCbCr;
    jpeg_set_defaults(Info);
    jpeg_set_quality(Info, Quality, TRUE);
    Info->dct_method = JDCT_FLOAT;
    Info->raw_data_in = TRUE;
}

// True when the settings give the layout the block coder writes: one
// sequential Huffman scan of Y 2 x 2, Cb 1 x 1 and Cr 1 x 1, 8-bit samples,
// no restart markers, the tables as given.
bool LayoutIsPlain(const jpeg_compress_struct& Info)
{
    if (Info.num_components != 3 || Info.jpeg_color_space != JCS_YCbCr || Info.data_precision != 8 || Info.arith_code
        || Info.optimize_coding || Info.progressive_mode || Info.scan_info != nullptr || Info.restart_interval != 0
        || Info.restart_in_rows != 0 || Info.CCIR601_sampling || Info.smoothing_factor)
        return false;
    const jpeg_component_info* Components = Info.comp_info;
    return Components[0].h_samp_factor == 2 && Components[0].v_samp_factor == 2 && Components[1].h_samp_factor == 1
        && Components[1].v_samp_factor == 1 && Components[2].h_samp_factor == 1 && Components[2].v_samp_factor == 1
        && Components[1].dc_tbl_no == Components[2].dc_tbl_no && Components[1].ac_tbl_no == Components[2].ac_tbl_no;
}

bool TakeCodes(const JHUFF_TBL* Dc, const JHUFF_TBL* Ac, Entropy::TComponentCodes& Codes)
{
    return Dc && Ac && Entropy::BuildCodes(Dc->bits, Dc->huffval, Codes.Dc)
        && Entropy::BuildCodes(Ac->bits, Ac->huffval, Codes.Ac);
}

// Writes the markers from SOI to SOS into Compressor's capture and takes the
// Huffman tables; Applies tells whether the layout is plain. Returns 0 or
// libjpeg's message code.
int WriteHeader(
    TCompressor* Compressor, const TParallelJob* Job, int Quality, Entropy::TPictureCodes* Codes, bool* Applies)
{
    jpeg_compress_struct* Info = &Compressor->Info;
    if (setjmp(Compressor->Errors.Jump)) {
        jpeg_destroy_compress(Info);
        return Compressor->Errors.Base.msg_code;
    }
    jpeg_create_compress(Info);
    Info->dest = &Compressor->Output.Base;
    ApplySettings(Info, Job->Width, Job->Height, Quality);
    *Applies = LayoutIsPlain(*Info);
    if (*Applies) {
        jpeg_start_compress(Info, TRUE);
        // The frame and scan headers, as the first raw data would write them.
        Info->master->pass_startup(Info);
        const jpeg_component_info* Luma = &Info->comp_info[0];
        const jpeg_component_info* Chroma = &Info->comp_info[1];
        *Applies
            = TakeCodes(Info->dc_huff_tbl_ptrs[Luma->dc_tbl_no], Info->ac_huff_tbl_ptrs[Luma->ac_tbl_no], Codes->Luma)
            && TakeCodes(
                Info->dc_huff_tbl_ptrs[Chroma->dc_tbl_no], Info->ac_huff_tbl_ptrs[Chroma->ac_tbl_no], Codes->Chroma);
    }
    jpeg_destroy_compress(Info);
    return 0;
}

// One worker's forward DCT: a compressor of its own, started, whose DCT and
// quantization the block coder calls for blocks not seen before.
struct TTransformer : TCompressor {
    bool Started = false;
    ~TTransformer()
    {
        if (Started)
            jpeg_destroy_compress(&Info);
    }
};

int StartTransformer(TTransformer* Transformer, int Width, int Height, int Quality)
{
    jpeg_compress_struct* Info = &Transformer->Info;
    if (setjmp(Transformer->Errors.Jump)) {
        jpeg_destroy_compress(Info);
        Transformer->Started = false;
        return Transformer->Errors.Base.msg_code;
    }
    jpeg_create_compress(Info);
    Transformer->Started = true;
    Transformer->Output.Keep = false;
    Info->dest = &Transformer->Output.Base;
    ApplySettings(Info, Width, Height, Quality);
    jpeg_start_compress(Info, TRUE);
    return 0;
}

void TransformLuma(void* Context, const uint8_t* const* Rows, int Column, int16_t* Coefficients)
{
    auto* Transformer = static_cast<TTransformer*>(Context);
    jpeg_compress_struct* Info = &Transformer->Info;
    JBLOCK Block;
    // The library takes non-const rows but only reads them.
    Info->fdct->forward_DCT(
        Info, &Info->comp_info[0], const_cast<JSAMPARRAY>(Rows), &Block, 0, static_cast<JDIMENSION>(Column), 1);
    std::memcpy(Coefficients, Block, sizeof Block);
}

#endif

} // namespace

#ifdef DRAVIK_PARALLEL_ENCODER

namespace {

// Pixels a part holds at the least when the job leaves the choice.
constexpr int64_t PixelsPerPart = int64_t { 4 } << 20;

// The state the workers and the joining thread share. Parts are taken in
// order; at most Window of them are coded or waiting to be joined at once,
// each in its own slot.
struct TRun {
    const TParallelJob& Job;
    const Entropy::TPictureCodes& Codes;
    int Quality = 0;
    int64_t McusPerPart = 0;
    int64_t Mcus = 0;
    int Parts = 0;
    int Window = 0;
    std::vector<Entropy::TCodedPart> Slots;
    std::vector<char> Done;

    std::mutex Guard;
    std::condition_variable Changed;
    int NextPart = 0;
    int Joined = 0;
    // libjpeg's message code of the first failure; 0 while none.
    int Failure = 0;

    TRun(const TParallelJob& Parallel, const Entropy::TPictureCodes& PictureCodes)
        : Job(Parallel)
        , Codes(PictureCodes)
    {
    }
    // Under Guard: a part may be taken.
    bool CanTake() const { return NextPart < Parts && NextPart < Joined + Window; }
    void Fail(int Code)
    {
        {
            std::lock_guard Lock(Guard);
            if (Failure == 0)
                Failure = Code;
        }
        Changed.notify_all();
    }
};

// One coding thread's own: its DCT and its block coder, whose cache it keeps
// from part to part.
struct TWorker {
    TRun& Run;
    int Index;
    TTransformer Transformer;
    std::unique_ptr<Entropy::TBlockCoder> Coder;

    TWorker(TRun& Shared, int Number)
        : Run(Shared)
        , Index(Number)
    {
    }

    // Returns 0 or libjpeg's message code.
    int Start()
    {
        if (const int Code = StartTransformer(&Transformer, Run.Job.Width, Run.Job.Height, Run.Quality))
            return Code;
        try {
            Coder = std::make_unique<Entropy::TBlockCoder>(
                Run.Codes, Run.Job.Width, Run.Job.Height, TransformLuma, &Transformer);
        } catch (const std::bad_alloc&) {
            return JERR_OUT_OF_MEMORY;
        }
        return 0;
    }

    static bool Rows(void* Context, int McuRow, const uint8_t** Rows)
    {
        auto* Worker = static_cast<TWorker*>(Context);
        return Worker->Run.Job.Supply(Worker->Run.Job.SupplyContext, Worker->Index, McuRow, Rows);
    }

    // Codes part Part into its slot and marks it done; 0 or a message code.
    int Code(int Part)
    {
        const int64_t First = Part * Run.McusPerPart;
        const int64_t Last = std::min(Run.Mcus, First + Run.McusPerPart);
        Entropy::TCodedPart& Slot = Run.Slots[static_cast<size_t>(Part % Run.Window)];
        try {
            if (!Coder->CodePart(First, Last, Rows, this, Slot))
                return JERR_FILE_READ;
        } catch (const std::bad_alloc&) {
            return JERR_OUT_OF_MEMORY;
        }
        {
            std::lock_guard Lock(Run.Guard);
            Run.Done[static_cast<size_t>(Part % Run.Window)] = 1;
        }
        Run.Changed.notify_all();
        return 0;
    }
};

// A coding thread: takes the next part while the window has room, until none
// is left or the run failed.
void CodeParts(TRun& Run, int Index) noexcept
{
    TWorker Worker(Run, Index);
    if (const int Code = Worker.Start()) {
        Run.Fail(Code);
        return;
    }
    for (;;) {
        int Part = 0;
        {
            std::unique_lock Lock(Run.Guard);
            Run.Changed.wait(Lock, [&] { return Run.Failure != 0 || Run.NextPart >= Run.Parts || Run.CanTake(); });
            if (Run.Failure != 0 || Run.NextPart >= Run.Parts)
                return;
            Part = Run.NextPart++;
        }
        if (const int Code = Worker.Code(Part)) {
            Run.Fail(Code);
            return;
        }
    }
}

// The calling thread: joins the parts in order as they are done, and codes
// parts itself while the next one to join is not.
void JoinParts(TRun& Run, TWorker& Own, Entropy::TSegmentJoiner& Joiner)
{
    int Predictor = 0;
    std::unique_lock Lock(Run.Guard);
    while (Run.Failure == 0 && Run.Joined < Run.Parts) {
        const size_t Slot = static_cast<size_t>(Run.Joined % Run.Window);
        if (Run.Done[Slot]) {
            Lock.unlock();
            const bool Written = Joiner.Join(Run.Slots[Slot], Predictor);
            Predictor = Run.Slots[Slot].LastDc;
            Lock.lock();
            Run.Done[Slot] = 0;
            ++Run.Joined;
            Lock.unlock();
            if (!Written)
                Run.Fail(JERR_FILE_WRITE);
            Run.Changed.notify_all();
            Lock.lock();
        } else if (Run.CanTake()) {
            const int Part = Run.NextPart++;
            Lock.unlock();
            if (const int Code = Own.Code(Part))
                Run.Fail(Code);
            Lock.lock();
        } else {
            Run.Changed.wait(Lock);
        }
    }
}

void PlanParts(TRun& Run, int Threads)
{
    const int64_t McuColumns = (Run.Job.Width + 15) / 16;
    const int64_t McuRows = (Run.Job.Height + 15) / 16;
    Run.Mcus = McuColumns * McuRows;
    Run.McusPerPart = Run.Job.McusPerPart > 0 ? Run.Job.McusPerPart
                                              : McuColumns * std::max<int64_t>(1, PixelsPerPart / (256 * McuColumns));
    Run.Parts = static_cast<int>((Run.Mcus + Run.McusPerPart - 1) / Run.McusPerPart);
    Run.Window = 2 * Threads + 2;
    Run.Slots.resize(static_cast<size_t>(Run.Window));
    Run.Done.assign(static_cast<size_t>(Run.Window), 0);
}

// Codes and joins every part; returns 0 or the first failure's message code.
int CodeSegment(TRun& Run, Entropy::TSegmentJoiner& Joiner)
{
    TWorker Own(Run, 0);
    if (const int Code = Own.Start())
        return Code;
    std::vector<std::jthread> Helpers;
    const int Threads = std::min(std::max(1, Run.Job.Threads), Run.Parts);
    try {
        for (int Index = 1; Index < Threads; ++Index)
            Helpers.emplace_back(CodeParts, std::ref(Run), Index);
    } catch (const std::system_error&) {
        // With fewer threads the same parts are coded, more of them here.
    }
    JoinParts(Run, Own, Joiner);
    // Every part is taken, or the run failed: the helpers leave.
    Run.Changed.notify_all();
    Helpers.clear();
    return Run.Failure;
}

} // namespace

bool ParallelEncoderApplies(const TJpegSettings& Settings) { return !Settings.Grayscale && !Settings.Progressive; }

void CompressLumaParallel(const TJpegSettings& Settings, const TParallelJob& Job, TByteWriter Write, void* WriteContext)
{
    if (Job.Width <= 0 || Job.Height <= 0)
        return;
    Entropy::TPictureCodes Codes;
    bool Applies = ParallelEncoderApplies(Settings);
    auto Header = std::make_unique<TCompressor>();
    if (Applies)
        if (const int Code = WriteHeader(Header.get(), &Job, Settings.Quality, &Codes, &Applies))
            ThrowJpegError(Code);
    if (!Applies)
        ThrowJpegError(JERR_NOT_COMPILED);
    Codes.Prepare();
    const size_t HeaderBytes = sizeof Header->Output.Bytes - Header->Output.Base.free_in_buffer;
    if (!Write(WriteContext, Header->Output.Bytes, HeaderBytes))
        ThrowJpegError(JERR_FILE_WRITE);

    TRun Run(Job, Codes);
    Run.Quality = Settings.Quality;
    const int Threads = std::max(1, Job.Threads);
    PlanParts(Run, Threads);
    Entropy::TSegmentJoiner Joiner(Codes.Luma, Write, WriteContext);
    if (const int Code = CodeSegment(Run, Joiner))
        ThrowJpegError(Code);
    if (!Joiner.Finish())
        ThrowJpegError(JERR_FILE_WRITE);
}

#else

bool ParallelEncoderApplies(const TJpegSettings&) { return false; }

void CompressLumaParallel(const TJpegSettings&, const TParallelJob& Job, TByteWriter, void*)
{
    if (Job.Width > 0 && Job.Height > 0)
        ThrowJpegError(JERR_NOT_COMPILED);
}

#endif
