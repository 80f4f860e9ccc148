/*
 * Runs libjpeg over rows pulled from a callback and delivers the JPEG stream either into a growing
 * vector or, through a fixed buffer, to a byte writer. Both paths set up an error manager and a
 * destination, then share RunCompressor, which asks for rows in groups and feeds them to the
 * library. Library errors, refused rows and failed output reach it by longjmp and come back as a
 * message code, which the throwing entry points turn into an exception once libjpeg's frames are
 * gone. The luma path first widens gray rows to three channels.
 */
#include "jpeg/internal/Compressor.h"

#include "platform/Errors.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <jerror.h>

namespace {

// libjpeg requires that error_exit not return. The jump skips the frames in between without
// running destructors, so callbacks that raise errors must hold nothing that needs one at that
// point.
[[noreturn]] void JumpOnError(j_common_ptr Info)
{
    auto* Manager = reinterpret_cast<TErrorManager*>(Info->err);
    std::longjmp(Manager->Jump, 1);
}

void IgnoreMessage(j_common_ptr) { }

// A destination that appends to a std::vector. Growing may fail; the failure
// is turned into a library error outside the catch block, so the jump never
// leaves a handler.
struct TVectorDestination {
    // Must stay first: Info->dest points at Base and the callbacks cast that pointer back to the
    // whole struct.
    jpeg_destination_mgr Base;
    std::vector<uint8_t>* Output;
};

constexpr size_t InitialOutput = size_t { 64 } << 10;

bool Grow(std::vector<uint8_t>& Output, size_t Size) noexcept
{
    try {
        Output.resize(Size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// From here until TermDestination the vector's size is the room offered to libjpeg, not the number
// of bytes written.
void InitDestination(j_compress_ptr Info)
{
    auto* Destination = reinterpret_cast<TVectorDestination*>(Info->dest);
    if (!Grow(*Destination->Output, InitialOutput))
        ERREXIT1(Info, JERR_OUT_OF_MEMORY, 0);
    Destination->Base.next_output_byte = Destination->Output->data();
    Destination->Base.free_in_buffer = Destination->Output->size();
}

// libjpeg calls this when the buffer is full, so all Used bytes are data. Doubling 65536 gives
// 131072, with writing resumed at offset 65536; the pointer is taken anew because resizing may
// move the storage.
boolean EmptyOutputBuffer(j_compress_ptr Info)
{
    auto* Destination = reinterpret_cast<TVectorDestination*>(Info->dest);
    const size_t Used = Destination->Output->size();
    if (!Grow(*Destination->Output, Used * 2))
        ERREXIT1(Info, JERR_OUT_OF_MEMORY, 0);
    Destination->Base.next_output_byte = Destination->Output->data() + Used;
    Destination->Base.free_in_buffer = Destination->Output->size() - Used;
    return TRUE;
}

void TermDestination(j_compress_ptr Info)
{
    auto* Destination = reinterpret_cast<TVectorDestination*>(Info->dest);
    // Cuts the unused room off: a size of 131072 with 31072 free leaves 100000 bytes of stream.
    Destination->Output->resize(Destination->Output->size() - Destination->Base.free_in_buffer);
}

constexpr int RowsPerCall = 16;

// Returns 0 on success or libjpeg's message code.
int RunCompressor(
    jpeg_compress_struct* Info, TErrorManager* Errors, jpeg_destination_mgr* Destination, const TCompressJob* Job)
{
    // Set before the first library call, so that a failure in any of them, or in a callback, lands
    // here. Info must come in zeroed and is destroyed on both ways out.
    if (setjmp(Errors->Jump)) {
        jpeg_destroy_compress(Info);
        return Errors->Base.msg_code;
    }
    jpeg_create_compress(Info);
    Info->dest = Destination;

    // The order matters: the defaults set in here would undo the choices below, and the
    // progressive script depends on the components that the colour space settles.
    ApplyFixedSettings(Info, Job->Width, Job->Height, JCS_EXT_BGR, Job->Settings->Quality);
    if (Job->Settings->Grayscale)
        jpeg_set_colorspace(Info, JCS_GRAYSCALE);
    if (Job->Settings->Progressive)
        jpeg_simple_progression(Info);

    jpeg_start_compress(Info, TRUE);
    const uint8_t* Rows[RowsPerCall];
    // jpeg_write_scanlines advances next_scanline, which drives the loop; a height of 40 is asked
    // for as 16, 16 and 8 rows.
    while (Info->next_scanline < Info->image_height) {
        const int First = static_cast<int>(Info->next_scanline);
        const int Count = std::min(RowsPerCall, Job->Height - First);
        if (!Job->Supply(Job->Context, First, Count, Rows))
            ERREXIT(Info, JERR_FILE_READ);
        // The library takes non-const rows but only reads them.
        jpeg_write_scanlines(Info, const_cast<JSAMPARRAY>(Rows), static_cast<JDIMENSION>(Count));
    }
    jpeg_finish_compress(Info);
    jpeg_destroy_compress(Info);
    return 0;
}

// A destination that hands the stream to a TByteWriter through a buffer of
// its own.
struct TWriterDestination {
    jpeg_destination_mgr Base;
    TByteWriter Write;
    void* Context;
    uint8_t* Buffer;
    size_t Size;
};

constexpr size_t WriterBufferBytes = size_t { 64 } << 10;

void InitWriterDestination(j_compress_ptr Info)
{
    auto* Destination = reinterpret_cast<TWriterDestination*>(Info->dest);
    Destination->Base.next_output_byte = Destination->Buffer;
    Destination->Base.free_in_buffer = Destination->Size;
}

// Hands over the whole buffer, whatever free_in_buffer says, then starts again at its beginning.
boolean EmptyWriterBuffer(j_compress_ptr Info)
{
    auto* Destination = reinterpret_cast<TWriterDestination*>(Info->dest);
    if (!Destination->Write(Destination->Context, Destination->Buffer, Destination->Size))
        ERREXIT(Info, JERR_FILE_WRITE);
    Destination->Base.next_output_byte = Destination->Buffer;
    Destination->Base.free_in_buffer = Destination->Size;
    return TRUE;
}

void TermWriterDestination(j_compress_ptr Info)
{
    auto* Destination = reinterpret_cast<TWriterDestination*>(Info->dest);
    // The last piece is usually partial: with 65536 bytes of room and 60000 free, 5536 are
    // written.
    const size_t Used = Destination->Size - Destination->Base.free_in_buffer;
    if (Used > 0 && !Destination->Write(Destination->Context, Destination->Buffer, Used))
        ERREXIT(Info, JERR_FILE_WRITE);
}

// The reference path's supplier: luma rows widened to three equal channels.
struct TWideningSupplier {
    TRowSupplier Supply;
    void* Context;
    int Width;
    uint8_t* Buffer;
};

// Count may be at most LumaRowsPerCall, which sizes both Luma and the buffer. The rows handed out
// are overwritten by the next call.
bool SupplyWidenedRows(void* Context, int First, int Count, const uint8_t** Rows)
{
    auto* Widening = static_cast<TWideningSupplier*>(Context);
    const uint8_t* Luma[LumaRowsPerCall];
    if (!Widening->Supply(Widening->Context, First, Count, Luma))
        return false;
    const size_t RowBytes = static_cast<size_t>(Widening->Width) * 3;
    for (int Row = 0; Row < Count; ++Row) {
        uint8_t* Wide = Widening->Buffer + static_cast<size_t>(Row) * RowBytes;
        const uint8_t* Source = Luma[Row];
        for (int X = 0; X < Widening->Width; ++X) {
            Wide[3 * X] = Source[X];
            Wide[3 * X + 1] = Source[X];
            Wide[3 * X + 2] = Source[X];
        }
        Rows[Row] = Wide;
    }
    return true;
}

} // namespace

void SetUpErrors(TErrorManager& Manager)
{
    // Fills in all the default handlers, so the two replacements must follow it; the default
    // error_exit would end the process.
    jpeg_std_error(&Manager.Base);
    Manager.Base.error_exit = JumpOnError;
    Manager.Base.output_message = IgnoreMessage;
}

[[noreturn]] void ThrowJpegError(int Code)
{
    char Text[64];
    std::snprintf(Text, sizeof Text, "JPEG error #%d", Code);
    // libjpeg's lack of memory is said in words, as any other.
    if (Code == JERR_OUT_OF_MEMORY)
        throw EJPEGOutOfMemory("Out of memory");
    throw EJPEG(Text);
}

void ApplyFixedSettings(jpeg_compress_struct* Info, int Width, int Height, J_COLOR_SPACE Space, int Quality)
{
    Info->image_width = static_cast<JDIMENSION>(Width);
    Info->image_height = static_cast<JDIMENSION>(Height);
    Info->input_components = 3;
    Info->in_color_space = Space;
    // Reads in_color_space to choose the JPEG's own colour space, so that must be set before,
    // while quality and DCT method must come after or be reset.
    jpeg_set_defaults(Info);
    jpeg_set_quality(Info, Quality, TRUE);
    Info->dct_method = JDCT_FLOAT;
}

bool AppendToVector(void* Context, const uint8_t* Bytes, size_t Count)
{
    auto* Output = static_cast<std::vector<uint8_t>*>(Context);
    try {
        Output->insert(Output->end(), Bytes, Bytes + Count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// An empty picture counts as success with an empty Output; a failed compression also leaves Output
// empty, never a partial stream.
int TryCompressRows(const TJpegSettings& Settings, int Width, int Height, TRowSupplier Supply, void* Context,
    std::vector<uint8_t>& Output) noexcept
{
    Output.clear();
    if (Width <= 0 || Height <= 0)
        return 0;
    jpeg_compress_struct Info {};
    TErrorManager Errors;
    SetUpErrors(Errors);
    Info.err = &Errors.Base;
    TVectorDestination Destination {};
    Destination.Base.init_destination = InitDestination;
    Destination.Base.empty_output_buffer = EmptyOutputBuffer;
    Destination.Base.term_destination = TermDestination;
    Destination.Output = &Output;
    const TCompressJob Job { &Settings, Width, Height, Supply, Context };
    const int Code = RunCompressor(&Info, &Errors, &Destination.Base, &Job);
    if (Code != 0)
        Output.clear();
    return Code;
}

void CompressRows(const TJpegSettings& Settings, int Width, int Height, TRowSupplier Supply, void* Context,
    std::vector<uint8_t>& Output)
{
    if (const int Code = TryCompressRows(Settings, Width, Height, Supply, Context, Output))
        ThrowJpegError(Code);
}

// Pieces already passed to Write are not taken back when a later step fails, so the caller must
// discard them on an exception.
void EncodeLumaScanlines(const TCompressJob& Job, TByteWriter Write, void* WriteContext)
{
    if (Job.Width <= 0 || Job.Height <= 0)
        return;
    // This buffer and Wide live here, outside the frames a longjmp skips, so they are freed on
    // failure too.
    std::vector<uint8_t> Output(WriterBufferBytes);
    TWriterDestination Destination {};
    Destination.Base.init_destination = InitWriterDestination;
    Destination.Base.empty_output_buffer = EmptyWriterBuffer;
    Destination.Base.term_destination = TermWriterDestination;
    Destination.Write = Write;
    Destination.Context = WriteContext;
    Destination.Buffer = Output.data();
    Destination.Size = Output.size();

    jpeg_compress_struct Info {};
    TErrorManager Errors;
    SetUpErrors(Errors);
    Info.err = &Errors.Base;
    std::vector<uint8_t> Wide(static_cast<size_t>(Job.Width) * 3 * LumaRowsPerCall);
    TWideningSupplier Widening { Job.Supply, Job.Context, Job.Width, Wide.data() };
    const TCompressJob Widened { Job.Settings, Job.Width, Job.Height, SupplyWidenedRows, &Widening };
    if (const int Code = RunCompressor(&Info, &Errors, &Destination.Base, &Widened))
        ThrowJpegError(Code);
}
