#include "export/internal/PngWriting.h"

#include "export/Png.h"

#include "platform/Errors.h"

#include <cstdio>

namespace {

// libpng's error handler must not return: it records the message and jumps
// back to the setjmp of the call that failed.
[[noreturn]] void JumpOnError(png_structp Png, png_const_charp Message)
{
    auto* Job = static_cast<TPngJob*>(png_get_error_ptr(Png));
    std::snprintf(Job->Message.data(), Job->Message.size(), "%s", Message);
    png_longjmp(Png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) { }

} // namespace

void WriteToOutput(png_structp Png, png_bytep Data, size_t Length)
{
    auto* Job = static_cast<TPngJob*>(png_get_error_ptr(Png));
    TPngOutput& Output = *Job->Output;
    // The buffer never grows past the capacity it was given: no allocation
    // happens here, where an exception could not pass libpng's frames.
    if (Output.Buffer.size() + Length > Output.Buffer.capacity() && !Output.Flush())
        png_error(Png, "write failed");
    if (Length > Output.Buffer.capacity()) {
        Output.Error = Output.File->Append(Data, Length);
        if (Output.Error != 0)
            png_error(Png, "write failed");
        return;
    }
    Output.Buffer.insert(Output.Buffer.end(), Data, Data + Length);
}

void FlushOutput(png_structp) { }

TPngWriter::TPngWriter(TPngJob& Shared)
    : Job(Shared)
{
    Job.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &Job, JumpOnError, IgnoreWarning);
    if (Job.Png)
        Job.Info = png_create_info_struct(Job.Png);
}

TPngWriter::~TPngWriter() { png_destroy_write_struct(&Job.Png, &Job.Info); }

void ThrowPngFailure(const TPngJob& Job, const std::string& FileName)
{
    if (Job.Output->Error != 0)
        Job.Output->File->ThrowWriteError(Job.Output->Error);
    throw EPNG(FileErrorMessage(PngErrorFormat, FileName, Job.Message.data()));
}
