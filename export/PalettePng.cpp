/*
 * Streams a palette picture through libpng, row by row, into a file that takes its target's place
 * only on Commit. The constructor opens the file and writes the header, WriteRow codes the rows in
 * order, and Commit ends the PNG, flushes the output buffer and replaces the target. Free
 * functions turn libpng's error jumps into false, which the class methods turn into exceptions. An
 * empty picture skips libpng's output altogether.
 */
#include "export/PalettePng.h"

#include "export/internal/PngWriting.h"

#include "platform/Errors.h"
#include "platform/SafeFile.h"

#include <csetjmp>

namespace {

constexpr int BitsPerPixel = 2;
static_assert(1 << BitsPerPixel == TPalettePng::Colours);

// Each function below calls libpng under a setjmp of its own and owns nothing
// with a destructor, so that libpng's error may jump back into it; each
// returns false when it did.
bool StartPng(TPngJob& Job, TPictureSize Size, const std::array<png_color, TPalettePng::Colours>& Palette)
{
    if (setjmp(png_jmpbuf(Job.Png)))
        return false;
    png_set_write_fn(Job.Png, nullptr, WriteToOutput, FlushOutput);
    png_set_IHDR(Job.Png, Job.Info, static_cast<png_uint_32>(Size.Width), static_cast<png_uint_32>(Size.Height),
        BitsPerPixel, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(Job.Png, Job.Info, Palette.data(), TPalettePng::Colours);
    // Must come before png_set_packing: writing the header sets the row depth to two bits, which
    // would undo the packing's one byte an index.
    png_write_info(Job.Png, Job.Info);
    // The rows come one index a byte; libpng packs them.
    png_set_packing(Job.Png);
    return true;
}

bool WriteRow(TPngJob& Job, const uint8_t* Indices)
{
    if (setjmp(png_jmpbuf(Job.Png)))
        return false;
    png_write_row(Job.Png, Indices);
    return true;
}

bool EndPng(TPngJob& Job)
{
    if (setjmp(png_jmpbuf(Job.Png)))
        return false;
    png_write_end(Job.Png, nullptr);
    return true;
}

} // namespace

struct TPalettePng::TState {
    explicit TState(const std::string& Name)
        : FileName(Name)
        , File(Name)
        , Output { &File, {} }
        , Writer(Job)
    {
        Job.Output = &Output;
    }

    const std::string FileName;
    // Destruction runs in reverse: Writer goes before the Job it was given, and Output before the
    // File it points to.
    TReplacingFile File;
    TPngOutput Output;
    TPngJob Job;
    TPngWriter Writer;
    // When set, no header was written, so WriteRow must not be called.
    bool Empty = false;
};

TPalettePng::TPalettePng(
    const std::string& FileName, TPictureSize Size, const std::array<TPaletteColour, Colours>& Palette)
    : State(std::make_unique<TState>(FileName))
{
    State->Empty = Size.Width == 0 || Size.Height == 0;
    if (State->Empty)
        return;
    if (!State->Writer.Created())
        throw EOutOfMemory(FileErrorMessage(ConvertErrorFormat, FileName, "Out of memory"));
    State->Output.Buffer.reserve(OutputBytes);
    std::array<png_color, Colours> Entries {};
    for (int Index = 0; Index < Colours; ++Index)
        Entries[Index] = { Palette[Index].Red, Palette[Index].Green, Palette[Index].Blue };
    if (!StartPng(State->Job, Size, Entries))
        ThrowPngFailure(State->Job, FileName);
}

TPalettePng::~TPalettePng() = default;

void TPalettePng::WriteRow(const uint8_t* Indices)
{
    // The leading :: reaches the free function; the bare name would mean this method.
    if (!::WriteRow(State->Job, Indices))
        ThrowPngFailure(State->Job, State->FileName);
}

void TPalettePng::Commit()
{
    if (!State->Empty) {
        if (!EndPng(State->Job))
            ThrowPngFailure(State->Job, State->FileName);
        // The last bytes may still sit in the buffer, so this must precede File.Commit.
        if (!State->Output.Flush())
            State->File.ThrowWriteError(State->Output.Error);
    }
    State->File.Commit();
}
