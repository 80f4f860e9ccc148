#include "jpeg/FastLuma.h"

#include "platform/Errors.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include <jerror.h>
#include <link.h>

namespace {

// An alias, since formatters disagree on the spacing of ElfW(Phdr)&.
using TProgramHeader = ElfW(Phdr);

// What libjpeg-turbo's own version text starts with.
constexpr std::string_view VersionKey = "libjpeg-turbo version ";

// One part of a loaded object's image: where it lies and whether it is code.
struct TSegment {
    uintptr_t Begin;
    uintptr_t End;
    bool Code;
};

struct TObjectSearch {
    uintptr_t Anchor;
    std::vector<TSegment> Segments;
};

int CollectSegments(dl_phdr_info* Object, size_t, void* Context)
{
    auto* Search = static_cast<TObjectSearch*>(Context);
    std::vector<TSegment> Segments;
    bool Holds = false;
    for (int Index = 0; Index < Object->dlpi_phnum; ++Index) {
        const TProgramHeader& Header = Object->dlpi_phdr[Index];
        if (Header.p_type != PT_LOAD || (Header.p_flags & PF_R) == 0)
            continue;
        const uintptr_t Begin = Object->dlpi_addr + Header.p_vaddr;
        const TSegment Segment { Begin, Begin + Header.p_filesz, (Header.p_flags & PF_X) != 0 };
        Holds = Holds || (Search->Anchor >= Begin && Search->Anchor < Begin + Header.p_memsz);
        Segments.push_back(Segment);
    }
    if (!Holds)
        return 0;
    Search->Segments = std::move(Segments);
    return 1;
}

// The readable segments of the loaded object (the library, or the program
// it is linked into) that holds the library's message table.
std::vector<TSegment> LibrarySegments(const jpeg_error_mgr& Errors)
{
    TObjectSearch Search { reinterpret_cast<uintptr_t>(Errors.jpeg_message_table), {} };
    dl_iterate_phdr(CollectSegments, &Search);
    return Search.Segments;
}

// The version the loaded library states in its read-only data.
std::string LoadedLibraryVersion()
{
    TErrorManager Errors;
    SetUpErrors(Errors);
    for (const TSegment& Segment : LibrarySegments(Errors.Base)) {
        if (Segment.Code)
            continue;
        const auto* Begin = reinterpret_cast<const char*>(Segment.Begin);
        const size_t Size = Segment.End - Segment.Begin;
        const void* Found = ::memmem(Begin, Size, VersionKey.data(), VersionKey.size());
        if (Found) {
            const auto* Text = static_cast<const char*>(Found);
            return LibraryVersionIn(std::string_view(Text, std::min<size_t>(64, Begin + Size - Text)));
        }
    }
    return {};
}

// The size of the compress struct the library was built with: it names it
// when it refuses a size of 0. 0 when it refuses for another reason.
int RefusedStructSize(jpeg_compress_struct* Info, TErrorManager* Errors)
{
    if (setjmp(Errors->Jump))
        return Errors->Base.msg_code == JERR_BAD_STRUCT_SIZE ? Errors->Base.msg_parm.i[0] : 0;
    jpeg_CreateCompress(Info, JPEG_LIB_VERSION, 0);
    jpeg_destroy_compress(Info);
    return 0;
}

int LibraryStructSize()
{
    jpeg_compress_struct Info {};
    TErrorManager Errors;
    SetUpErrors(Errors);
    Info.err = &Errors.Base;
    return RefusedStructSize(&Info, &Errors);
}

// A small picture with what the block cache tells apart: two-tone and
// uniform blocks, blocks of any value, and edges that fill neither a block
// nor an MCU.
struct TProbePicture {
    static constexpr int Width = 45;
    static constexpr int Height = 38;
    uint8_t Pixels[Height][(Width + 15) / 16 * 16];

    TProbePicture()
    {
        uint32_t Noise = 12345;
        for (int Y = 0; Y < Height; ++Y) {
            for (int X = 0; X < Width; ++X) {
                Noise = Noise * 1103515245 + 12345;
                const uint8_t TwoTone = (X / 5 + Y / 5) % 2 == 0 ? 255 : 0;
                const uint8_t Kinds[] = { TwoTone, 128, static_cast<uint8_t>(Noise >> 16), 60 };
                Pixels[Y][X] = Kinds[(X / 8 + Y / 8) % 4];
            }
            std::fill(std::begin(Pixels[Y]) + Width, std::end(Pixels[Y]), Pixels[Y][Width - 1]);
        }
    }
};

bool SupplyProbeRows(void* Context, int First, int Count, const uint8_t** Rows)
{
    const auto* Picture = static_cast<const TProbePicture*>(Context);
    for (int Row = 0; Row < Count; ++Row)
        Rows[Row] = Picture->Pixels[First + Row];
    return true;
}

// Whether the probe picture comes out of the fast path as it does on the
// scanline path; OtherDct when the fast path refused the library's DCT.
TFastLumaCheck CompareProbe()
{
    TProbePicture Picture;
    const TJpegSettings Settings { 30, false, false };
    const TCompressJob Job { &Settings, Picture.Width, Picture.Height, SupplyProbeRows, &Picture };
    std::vector<uint8_t> Fast;
    std::vector<uint8_t> Scanlines;
    try {
        EncodeLuma(Job, AppendToVector, &Fast, TLumaPath::FastChecked);
    } catch (const EJPEG&) {
        return TFastLumaCheck::OtherDct;
    }
    EncodeLuma(Job, AppendToVector, &Scanlines, TLumaPath::Scanlines);
    return Fast == Scanlines ? TFastLumaCheck::Fits : TFastLumaCheck::OtherBytes;
}

#define DRAVIK_TEXT(Token) #Token
#define DRAVIK_VERSION_TEXT(Version) DRAVIK_TEXT(Version)

TFastLumaCheck CheckLibrary()
{
#ifndef DRAVIK_FAST_ENCODER
    return TFastLumaCheck::NotBuilt;
#endif
    if (LoadedLibraryVersion() != DRAVIK_VERSION_TEXT(LIBJPEG_TURBO_VERSION))
        return TFastLumaCheck::OtherVersion;
    if (LibraryStructSize() != static_cast<int>(sizeof(jpeg_compress_struct)))
        return TFastLumaCheck::OtherLayout;
    try {
        return CompareProbe();
    } catch (...) {
        // Even the scanline path failed on the probe (no memory, say): the
        // fast path is left unused rather than trusted untested.
        return TFastLumaCheck::OtherBytes;
    }
}

std::atomic<bool> SwitchedOff = false;

} // namespace

bool InLibraryCode(const jpeg_error_mgr& Errors, uintptr_t Address)
{
    const std::vector<TSegment> Segments = LibrarySegments(Errors);
    return std::any_of(Segments.begin(), Segments.end(), [Address](const TSegment& Segment) {
        return Segment.Code && Address >= Segment.Begin && Address < Segment.End;
    });
}

std::string LibraryVersionIn(std::string_view Text)
{
    const size_t Key = Text.find(VersionKey);
    if (Key == std::string_view::npos)
        return {};
    const std::string_view Rest = Text.substr(Key + VersionKey.size());
    return std::string(Rest.substr(0, Rest.find_first_not_of("0123456789.")));
}

TFastLumaCheck FastLumaCheck()
{
    static const TFastLumaCheck Found = CheckLibrary();
    return Found;
}

bool FastLumaUsable()
{
    return !SwitchedOff.load(std::memory_order_relaxed) && FastLumaCheck() == TFastLumaCheck::Fits;
}

void SetFastLumaSwitchedOff(bool Off) { SwitchedOff = Off; }

bool FastEncoderAvailable() { return FastLumaUsable(); }
