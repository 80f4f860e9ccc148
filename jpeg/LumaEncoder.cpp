/*
 * Chooses between the own baseline coder and libjpeg's scanline coder for a gray picture, and runs
 * the one chosen. The own coder works from tables built once for a quality by probing libjpeg, and
 * they are accepted only if a small test picture then encodes to the same bytes both ways.
 * CompressLuma asks for the path first; CompressLumaParallel asks again before coding and finds
 * the tables already kept. Threads share the table entries, one a quality, and the switch for
 * tests.
 */
#include "jpeg/LumaEncoder.h"

#include "jpeg/internal/CoderTables.h"
#include "jpeg/internal/Compressor.h"
#include "jpeg/internal/MosaicBlocks.h"
#include "jpeg/internal/ParallelEncoder.h"
#include "platform/Errors.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

using namespace Entropy;

// A small picture with what the coder tells apart: the cells of a mosaic,
// blocks of one value, edges that fill neither a block nor an MCU, and in
// its last MCU blocks of noise and of gray tones, which are probed when they
// are met.
struct TCheckPicture {
    static constexpr int Width = 45;
    static constexpr int Height = 38;
    uint8_t Pixels[Height][McusAlong(Width) * McuSide];

    TCheckPicture()
    {
        // A fixed nonzero start gives the same noise in every run; from zero these shifts would
        // yield only zeros.
        uint32_t Noise = 2463534242u;
        for (int Y = 0; Y < Height; ++Y) {
            for (int X = 0; X < Width; ++X) {
                Noise ^= Noise << 13;
                Noise ^= Noise >> 17;
                Noise ^= Noise << 5;
                const uint8_t Cell = (X / 10 + Y / 10) % 2 == 0 ? 255 : 0;
                // Two of three blocks along a row show the 10-pixel cells, whose edges fall at
                // varying places in the 8-pixel blocks; the third is plain black.
                const uint8_t Kinds[] = { Cell, Cell, 0 };
                Pixels[Y][X] = Kinds[(X / 8 + Y / 8) % 3];
                if (X >= 32 && Y >= 32)
                    Pixels[Y][X] = X < 40 ? static_cast<uint8_t>(Noise) : 200;
            }
            // Columns 45 to 47 repeat column 44, which is how libjpeg itself fills a block at the
            // right edge.
            std::fill(std::begin(Pixels[Y]) + Width, std::end(Pixels[Y]), Pixels[Y][Width - 1]);
        }
    }

    static bool Rows(void* Context, int First, int Count, const uint8_t** Rows)
    {
        for (int Row = 0; Row < Count; ++Row)
            Rows[Row] = static_cast<const TCheckPicture*>(Context)->Pixels[First + Row];
        return true;
    }
    static bool McuRows(void* Context, int, int McuRow, const uint8_t** Rows)
    {
        // MCU row 2 covers rows 32 to 47, so the rows past 37 get the pointer of row 37.
        for (int Row = 0; Row < 16; ++Row)
            Rows[Row] = static_cast<const TCheckPicture*>(Context)->Pixels[std::min(16 * McuRow + Row, Height - 1)];
        return true;
    }
};

// Whether the check picture comes out of the own coder, in parts of one MCU,
// as libjpeg's scanline coder writes it.
bool CheckPictureMatches(const TCoderTables& Tables)
{
    const auto Picture = std::make_unique<TCheckPicture>();
    const TJpegSettings Settings { Tables.Quality, false, false };
    std::vector<uint8_t> Own;
    std::vector<uint8_t> Library;
    try {
        EncodeWithTables(Tables, { Picture->Width, Picture->Height, TCheckPicture::McuRows, Picture.get(), 1, 1 },
            AppendToVector, &Own);
        // Called directly because this runs inside the call_once of CheckedCoderTables:
        // CompressLuma with its default encoder would enter the same flag again and deadlock.
        EncodeLumaScanlines({ &Settings, Picture->Width, Picture->Height, TCheckPicture::Rows, Picture.get() },
            AppendToVector, &Library);
    } catch (const EJPEG&) {
        // An error on either side counts as a mismatch, so this quality goes to libjpeg and the
        // caller sees no exception.
        return false;
    }
    return Own == Library;
}

// Probes libjpeg for the blocks of every mosaic and takes the stream's
// layout, then checks the coder; nullptr when it may be used, else why not.
const char* MakeTables(TCoderTables& Tables)
{
    const std::vector<uint8_t> Samples = MosaicBlockSamples();
    const size_t Count = Samples.size() / BlockSize;
    std::vector<int16_t> Coefficients(Samples.size());
    std::vector<uint8_t> Stream;
    const int Code = ProbeBlocks(Tables.Quality, Samples.data(), Count, Coefficients.data(), &Stream);
    // Lack of memory may pass, so it is thrown: that leaves the caller's once_flag unset and a
    // later call probes again, while a returned reason is kept for good.
    if (Code == FaultCode(TFault::Memory))
        throw std::bad_alloc();
    if (Code != 0 && Code != FaultCode(TFault::NotApplicable))
        return "libjpeg failed on the probe picture";
    if (Code != 0 || !ReadStreamLayout(Stream, Tables.Layout))
        return "libjpeg writes a layout the own coder does not";
    TBitString Scratch;
    for (size_t Index = 0; Index < Count; ++Index) {
        const uint8_t* Rows[8];
        for (int Row = 0; Row < 8; ++Row)
            Rows[Row] = &Samples[BlockSize * Index + 8 * static_cast<size_t>(Row)];
        uint64_t Key = 0;
        const TSampleBlock Kind = KeyOfBlock(Rows, 0, Key);
        TCodedBlock Block;
        // Only the AC codes are needed here. The DC value is coded as a difference from the
        // preceding block, which is not known until the block is placed in a picture.
        CodeBlock(&Coefficients[BlockSize * Index], Tables.Layout.Codes.Luma.Ac, Scratch, Block);
        Tables.Known.Keep(Kind, Key, Block);
    }
    // The blocks have to be kept before this, since MosaicMcus puts its MCUs together from them
    // and skips one that lacks a block.
    Tables.Known.AllowMcus(MosaicMcus, Tables.Layout.Codes);
    return CheckPictureMatches(Tables) ? nullptr : "a probe picture came out other than libjpeg writes it";
}

// The outcome for one quality. Once the flag is set, either Tables or Reason is non-null, and
// neither pointer changes again, so both are read without a lock.
struct TQualityTables {
    std::once_flag Once;
    std::unique_ptr<TCoderTables> Tables;
    const char* Reason = nullptr;
};

std::atomic<bool> SwitchedOff = false;

constexpr const char* Checked = "the libjpeg loaded passed the check";

// Hands a row supplier's rows out as MCU rows of 16, the last row repeated.
struct TMcuRows {
    TRowSupplier Supply;
    void* Context;
    int Height;

    static bool Rows(void* Context, int, int McuRow, const uint8_t** Rows)
    {
        const auto* Source = static_cast<const TMcuRows*>(Context);
        // With Height 38, MCU row 2 asks the supplier for min(16, 38 - 32) = 6 rows, and the fill
        // below points the other ten at the sixth. McuRow must lie within the picture, or there is
        // no last row to repeat.
        const int Count = std::min(LumaRowsPerCall, Source->Height - LumaRowsPerCall * McuRow);
        if (!Source->Supply(Source->Context, LumaRowsPerCall * McuRow, Count, Rows))
            return false;
        std::fill(Rows + Count, Rows + LumaRowsPerCall, Rows[Count - 1]);
        return true;
    }
};

} // namespace

namespace Entropy {

const TCoderTables* CheckedCoderTables(int Quality, const char** Reason)
{
    static TQualityTables All[101];
    TQualityTables& Entry = All[std::clamp(Quality, 1, 100)];
    // Threads asking for the same quality wait here for the first one's check; other qualities go
    // on undisturbed.
    std::call_once(Entry.Once, [&Entry, Quality] {
        auto Tables = std::make_unique<TCoderTables>();
        Tables->Quality = std::clamp(Quality, 1, 100);
        Entry.Reason = MakeTables(*Tables);
        if (!Entry.Reason)
            Entry.Tables = std::move(Tables);
    });
    *Reason = Entry.Tables ? Checked : Entry.Reason;
    return Entry.Tables.get();
}

} // namespace Entropy

TJpegPathChoice ChooseJpegPath(const TJpegSettings& Settings, TLumaEncoder Encoder)
{
    if (Encoder == TLumaEncoder::Reference)
        return { TJpegPath::Libjpeg, "libjpeg's coder was asked for" };
    if (Settings.Grayscale || Settings.Progressive)
        return { TJpegPath::Libjpeg, "the settings ask for grayscale or progressive output" };
    if (SwitchedOff.load(std::memory_order_relaxed))
        return { TJpegPath::Libjpeg, "the own coder is switched off" };
    const char* Reason = nullptr;
    try {
        if (CheckedCoderTables(Settings.Quality, &Reason))
            return { TJpegPath::OwnCoder, Reason };
    } catch (const std::bad_alloc&) {
        // This outcome is not remembered, so the next call tries the check again.
        return { TJpegPath::Libjpeg, "no memory to check the libjpeg loaded" };
    }
    return { TJpegPath::Libjpeg, Reason };
}

const char* JpegPathName(TJpegPath Path) { return Path == TJpegPath::OwnCoder ? "own coder" : "libjpeg"; }

void SetOwnCoderSwitchedOff(bool Off) { SwitchedOff = Off; }

// The parallel coder's entries (ParallelEncoder.h) stand here, beside the
// choice they go by; its threads, below the choice, are ParallelEncoder.cpp.
bool ParallelEncoderApplies(const TJpegSettings& Settings)
{
    return ChooseJpegPath(Settings).Path == TJpegPath::OwnCoder;
}

void CompressLumaParallel(const TJpegSettings& Settings, const TParallelJob& Job, TByteWriter Write, void* WriteContext)
{
    if (Job.Width <= 0 || Job.Height <= 0)
        return;
    try {
        const char* Reason = nullptr;
        // The first call applies the settings and the switch, the second fetches the tables. A
        // null result becomes an EJPEG, as this entry has no libjpeg path to fall back on.
        const TCoderTables* Tables
            = ParallelEncoderApplies(Settings) ? CheckedCoderTables(Settings.Quality, &Reason) : nullptr;
        if (!Tables)
            ThrowJpegError(FaultCode(TFault::NotApplicable));
        EncodeWithTables(*Tables, Job, Write, WriteContext);
    } catch (const std::bad_alloc&) {
        ThrowJpegError(FaultCode(TFault::Memory));
    }
}

void CompressLuma(const TJpegSettings& Settings, int Width, int Height, TRowSupplier Supply, void* SupplyContext,
    TByteWriter Write, void* WriteContext, TLumaEncoder Encoder)
{
    if (Width <= 0 || Height <= 0)
        return;
    if (ChooseJpegPath(Settings, Encoder).Path == TJpegPath::OwnCoder) {
        TMcuRows Rows { Supply, SupplyContext, Height };
        CompressLumaParallel(Settings, { Width, Height, TMcuRows::Rows, &Rows, 1 }, Write, WriteContext);
        return;
    }
    EncodeLumaScanlines({ &Settings, Width, Height, Supply, SupplyContext }, Write, WriteContext);
}
