#include "jpeg/FastLuma.h"

#include "jpeg/BlockKey.h"

#ifdef DRAVIK_FAST_ENCODER

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <pthread.h>
#include <vector>

#include <jerror.h>
extern "C" {
#include <jpegint.h>
}

namespace {

using TForwardDct
    = void (*)(j_compress_ptr, jpeg_component_info*, JSAMPARRAY, JBLOCKROW, JDIMENSION, JDIMENSION, JDIMENSION);

// The quantized coefficients of the blocks seen so far, keyed by their
// samples. A block whose samples are all 0 or 255 is keyed by one bit per
// sample, a block of one value throughout by that value; any other block is
// computed every time. Coefficients depend on the samples and the component's
// quantization table only, so a hit gives exactly what the DCT would.
struct TBlockCache {
    static constexpr size_t Slots = 4096;
    static constexpr size_t MaxEntries = Slots / 2;
    // The entry each quantization table's last block found: neighbouring
    // blocks of a mosaic are often alike, and are then copied at once.
    struct TRecent {
        uint32_t Tag = 0;
        uint64_t Mask = 0;
        const JBLOCK* Coefficients = nullptr;
    };
    TForwardDct Original = nullptr;
    size_t Used = 0;
    TRecent Recent[NUM_QUANT_TBLS];
    // The slots of the hash table; 0 marks a free one, and only the tags
    // are cleared for each picture.
    uint32_t Tags[Slots];
    uint64_t Masks[Slots];
    uint16_t EntryOf[Slots];
    // The coefficients in the order they were found, so that the few
    // hundred a mosaic has lie together in a few pages.
    JBLOCK Entries[MaxEntries];

    void Clear()
    {
        Original = nullptr;
        Used = 0;
        std::fill(std::begin(Recent), std::end(Recent), TRecent {});
        std::fill(std::begin(Tags), std::end(Tags), 0);
    }
};

// One cache per thread, kept between pictures: a batch converts many files
// on each thread, and a fresh block for each would cost page faults on every
// file. It hangs on a thread key, not on a thread_local object with a
// destructor: registering such a destructor ends the process when memory is
// short, where a key's value only needs a slot the thread already has.
pthread_key_t CacheKey;
bool CacheKeyMade = false;

void DeleteCache(void* Cache) { delete static_cast<TBlockCache*>(Cache); }

void MakeCacheKey() { CacheKeyMade = pthread_key_create(&CacheKey, DeleteCache) == 0; }

TBlockCache& ThreadBlockCache()
{
    static pthread_once_t KeyOnce = PTHREAD_ONCE_INIT;
    pthread_once(&KeyOnce, MakeCacheKey);
    if (!CacheKeyMade)
        throw std::bad_alloc();
    auto* Cache = static_cast<TBlockCache*>(pthread_getspecific(CacheKey));
    if (!Cache) {
        std::unique_ptr<TBlockCache> Made(new TBlockCache);
        if (pthread_setspecific(CacheKey, Made.get()) != 0)
            throw std::bad_alloc();
        Cache = Made.release();
    }
    Cache->Clear();
    return *Cache;
}

enum class TBlockKind : uint32_t { TwoTone = 0, Uniform = 1 };

// Sets Mask and Kind for the 8 x 8 block at Col of Rows[0..7] (see
// KeyOfBlock); false when the block is neither two-tone nor uniform. The
// chroma is one row throughout.
bool KeyOfBlock(const JSAMPROW* Rows, JDIMENSION Col, uint64_t& Mask, TBlockKind& Kind)
{
    const TSampleBlock Found = ::KeyOfBlock(Rows, Col, Mask);
    Kind = Found == TSampleBlock::TwoTone ? TBlockKind::TwoTone : TBlockKind::Uniform;
    return Found != TSampleBlock::Other;
}

void CachedForwardDct(j_compress_ptr Info, jpeg_component_info* Component, JSAMPARRAY Samples, JBLOCKROW Blocks,
    JDIMENSION StartRow, JDIMENSION StartCol, JDIMENSION BlockCount)
{
    auto* Cache = static_cast<TBlockCache*>(Info->client_data);
    const JSAMPROW* Rows = Samples + StartRow;
    for (JDIMENSION Block = 0; Block < BlockCount; ++Block) {
        const JDIMENSION Col = StartCol + Block * DCTSIZE;
        uint64_t Mask = 0;
        TBlockKind Kind {};
        if (!KeyOfBlock(Rows, Col, Mask, Kind)) {
            Cache->Original(Info, Component, Samples, Blocks + Block, StartRow, Col, 1);
            continue;
        }
        const uint32_t Tag = 1 + (static_cast<uint32_t>(Component->quant_tbl_no) << 1 | static_cast<uint32_t>(Kind));
        TBlockCache::TRecent& Recent = Cache->Recent[Component->quant_tbl_no];
        if (Recent.Tag == Tag && Recent.Mask == Mask) {
            std::memcpy(Blocks[Block], Recent.Coefficients, sizeof(JBLOCK));
            continue;
        }
        size_t Slot = static_cast<size_t>(((Mask ^ Tag) * 0x9E3779B97F4A7C15ULL) >> 52) & (TBlockCache::Slots - 1);
        for (;; Slot = (Slot + 1) & (TBlockCache::Slots - 1)) {
            if (Cache->Tags[Slot] == Tag && Cache->Masks[Slot] == Mask) {
                const JBLOCK& Found = Cache->Entries[Cache->EntryOf[Slot]];
                std::memcpy(Blocks[Block], Found, sizeof(JBLOCK));
                Recent = { Tag, Mask, &Found };
                break;
            }
            if (Cache->Tags[Slot] == 0) {
                Cache->Original(Info, Component, Samples, Blocks + Block, StartRow, Col, 1);
                if (Cache->Used < TBlockCache::MaxEntries) {
                    JBLOCK& Entry = Cache->Entries[Cache->Used];
                    Cache->Tags[Slot] = Tag;
                    Cache->Masks[Slot] = Mask;
                    Cache->EntryOf[Slot] = static_cast<uint16_t>(Cache->Used);
                    std::memcpy(Entry, Blocks[Block], sizeof(JBLOCK));
                    ++Cache->Used;
                    Recent = { Tag, Mask, &Entry };
                }
                break;
            }
        }
    }
}

struct TRawJob {
    const TCompressJob* Picture;
    JSAMPROW Chroma;
    TBlockCache* Cache;
    // Set while the library is checked: the forward DCT is patched only
    // where it lies in the library's code.
    bool CheckDct;
};

// True when the forward DCT the fast path replaces, and the method beside it,
// are code of the library: the compress struct and the DCT module are laid
// out as the fast path expects.
bool DctInLibrary(j_compress_ptr Info)
{
    if (Info->fdct == nullptr)
        return false;
    return InLibraryCode(*Info->err, reinterpret_cast<uintptr_t>(Info->fdct->start_pass))
        && InLibraryCode(*Info->err, reinterpret_cast<uintptr_t>(Info->fdct->forward_DCT));
}

// The fast path: the luma plane and constant chroma as raw data, the forward
// DCT behind the block cache. Rows past the bottom repeat the last row, as
// the library's own edge expansion does for scanlines; the supplier repeats
// the last pixel of each row. Returns 0 or libjpeg's message code.
int RunRawCompressor(
    jpeg_compress_struct* Info, TErrorManager* Errors, jpeg_destination_mgr* Destination, const TRawJob* Job)
{
    if (setjmp(Errors->Jump)) {
        jpeg_destroy_compress(Info);
        return Errors->Base.msg_code;
    }
    jpeg_create_compress(Info);
    Info->dest = Destination;

    const TCompressJob& Picture = *Job->Picture;
    ApplyFixedSettings(Info, Picture.Width, Picture.Height, JCS_YCbCr, Picture.Settings->Quality);
    Info->raw_data_in = TRUE;

    jpeg_start_compress(Info, TRUE);
    if (Job->CheckDct && !DctInLibrary(Info))
        ERREXIT(Info, JERR_NOT_COMPILED);
    Job->Cache->Original = Info->fdct->forward_DCT;
    Info->client_data = Job->Cache;
    Info->fdct->forward_DCT = CachedForwardDct;

    const uint8_t* Luma[LumaRowsPerCall];
    JSAMPROW LumaRows[LumaRowsPerCall];
    JSAMPROW ChromaRows[DCTSIZE];
    std::fill(std::begin(ChromaRows), std::end(ChromaRows), Job->Chroma);
    JSAMPARRAY Planes[3] = { LumaRows, ChromaRows, ChromaRows };
    while (Info->next_scanline < Info->image_height) {
        const int First = static_cast<int>(Info->next_scanline);
        const int Count = std::min(LumaRowsPerCall, Picture.Height - First);
        if (!Picture.Supply(Picture.Context, First, Count, Luma))
            ERREXIT(Info, JERR_FILE_READ);
        // The library takes non-const rows but only reads them.
        for (int Row = 0; Row < LumaRowsPerCall; ++Row)
            LumaRows[Row] = const_cast<JSAMPROW>(Luma[std::min(Row, Count - 1)]);
        jpeg_write_raw_data(Info, Planes, LumaRowsPerCall);
    }
    jpeg_finish_compress(Info);
    jpeg_destroy_compress(Info);
    return 0;
}

} // namespace

int RunFastLuma(jpeg_compress_struct* Info, TErrorManager* Errors, jpeg_destination_mgr* Destination,
    const TCompressJob* Job, TDctCheck Check)
{
    const std::vector<uint8_t> Chroma(LumaRowBytes(Job->Width) / 2, 128);
    const TRawJob Raw { Job, const_cast<JSAMPROW>(Chroma.data()), &ThreadBlockCache(), Check == TDctCheck::Checked };
    return RunRawCompressor(Info, Errors, Destination, &Raw);
}

#else

#include <jerror.h>

int RunFastLuma(jpeg_compress_struct*, TErrorManager*, jpeg_destination_mgr*, const TCompressJob*, TDctCheck)
{
    return JERR_NOT_COMPILED;
}

#endif
