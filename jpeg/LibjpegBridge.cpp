#include "LibjpegBridge.h"

#include "jpeg/Compressor.h"
#include "jpeg/FastLuma.h"

#include <csetjmp>
#include <cstring>
#include <memory>

#include <jerror.h>

// The bridge reaches into the library's forward DCT and marker writer, whose
// interfaces are internal: it is built where the fast luma path is, for the
// versions both were checked against, and used only where the library loaded
// at run time passes the fast path's check.
#ifdef DRAVIK_FAST_ENCODER
#define DRAVIK_LIBJPEG_BRIDGE 1
extern "C" {
#include <jpegint.h>
}
#endif

namespace Entropy {

int FaultCode(TFault Fault)
{
    switch (Fault) {
    case TFault::Read:
        return JERR_FILE_READ;
    case TFault::Write:
        return JERR_FILE_WRITE;
    case TFault::Memory:
        return JERR_OUT_OF_MEMORY;
    case TFault::NotApplicable:
        break;
    }
    return JERR_NOT_COMPILED;
}

#ifdef DRAVIK_LIBJPEG_BRIDGE

bool BridgeAvailable() { return FastLumaCheck() == TFastLumaCheck::Fits; }

namespace {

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
        SetUpErrors(Errors);
        Info.err = &Errors.Base;
        Output.Base.init_destination = StartCapture;
        Output.Base.empty_output_buffer = CaptureFull;
        Output.Base.term_destination = EndCapture;
    }
};

// The settings of CompressLuma's fast path: the fixed settings, raw YCbCr
// data. Called inside a compressor's setjmp.
void ApplySettings(jpeg_compress_struct* Info, int Width, int Height, int Quality)
{
    ApplyFixedSettings(Info, Width, Height, JCS_YCbCr, Quality);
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

bool TakeCodes(const JHUFF_TBL* Dc, const JHUFF_TBL* Ac, TComponentCodes& Codes)
{
    return Dc && Ac && BuildCodes(Dc->bits, Dc->huffval, Codes.Dc) && BuildCodes(Ac->bits, Ac->huffval, Codes.Ac);
}

// Writes the markers from SOI to SOS into Compressor's capture and takes the
// Huffman tables; Applies tells whether the layout is plain. Returns 0 or
// libjpeg's message code.
int WriteHeader(TCompressor* Compressor, int Width, int Height, int Quality, TPictureCodes* Codes, bool* Applies)
{
    jpeg_compress_struct* Info = &Compressor->Info;
    if (setjmp(Compressor->Errors.Jump)) {
        jpeg_destroy_compress(Info);
        return Compressor->Errors.Base.msg_code;
    }
    jpeg_create_compress(Info);
    Info->dest = &Compressor->Output.Base;
    ApplySettings(Info, Width, Height, Quality);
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

} // namespace

bool WriteHeaderMarkers(int Width, int Height, int Quality, std::vector<uint8_t>& Header, TPictureCodes& Codes)
{
    auto Compressor = std::make_unique<TCompressor>();
    bool Applies = false;
    if (const int Code = WriteHeader(Compressor.get(), Width, Height, Quality, &Codes, &Applies))
        ThrowJpegError(Code);
    const TCapture& Output = Compressor->Output;
    Header.assign(Output.Bytes, Output.Bytes + (sizeof Output.Bytes - Output.Base.free_in_buffer));
    return Applies;
}

// A compressor of its own, started, whose DCT and quantization are called
// for blocks.
struct TLumaTransform::TState : TCompressor {
    bool Started = false;
};

TLumaTransform::TLumaTransform()
    : State(std::make_unique<TState>())
{
}

TLumaTransform::~TLumaTransform()
{
    if (State->Started)
        jpeg_destroy_compress(&State->Info);
}

namespace {

int StartCompressor(TCompressor* Compressor, int Width, int Height, int Quality)
{
    jpeg_compress_struct* Info = &Compressor->Info;
    if (setjmp(Compressor->Errors.Jump)) {
        jpeg_destroy_compress(Info);
        return Compressor->Errors.Base.msg_code;
    }
    jpeg_create_compress(Info);
    Compressor->Output.Keep = false;
    Info->dest = &Compressor->Output.Base;
    ApplySettings(Info, Width, Height, Quality);
    jpeg_start_compress(Info, TRUE);
    return 0;
}

} // namespace

int TLumaTransform::Start(int Width, int Height, int Quality)
{
    const int Code = StartCompressor(State.get(), Width, Height, Quality);
    State->Started = Code == 0;
    return Code;
}

void TLumaTransform::Forward(void* Context, const uint8_t* const* Rows, int Column, int16_t* Coefficients)
{
    jpeg_compress_struct* Info = &static_cast<TLumaTransform*>(Context)->State->Info;
    JBLOCK Block;
    // The library takes non-const rows but only reads them.
    Info->fdct->forward_DCT(
        Info, &Info->comp_info[0], const_cast<JSAMPARRAY>(Rows), &Block, 0, static_cast<JDIMENSION>(Column), 1);
    std::memcpy(Coefficients, Block, sizeof Block);
}

#else

bool BridgeAvailable() { return false; }

bool WriteHeaderMarkers(int, int, int, std::vector<uint8_t>&, TPictureCodes&) { return false; }

struct TLumaTransform::TState { };

TLumaTransform::TLumaTransform() = default;
TLumaTransform::~TLumaTransform() = default;

int TLumaTransform::Start(int, int, int) { return JERR_NOT_COMPILED; }

void TLumaTransform::Forward(void*, const uint8_t* const*, int, int16_t*) { }

#endif

} // namespace Entropy
