#include "Conversion.h"

#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr const char* ConvertErrorFormat = "Cannot convert file \"%s\". %s";
// Pieces the input is read in; page aligned, since the kernel copies into an
// aligned buffer several times faster than into an arbitrary row.
constexpr size_t ReadChunk = size_t{256} << 10;

// Cells counted in one piece, so that one row's counters stay small.
constexpr int CellsPerPiece = 64;
constexpr size_t PieceBytes = static_cast<size_t>(CellsPerPiece) * CellSize * 3;
// Rows counted into byte counters before they are summed, below overflow.
constexpr int RowsPerCount = 255;

// Counters[i] goes up by one where bytes i to i + 2 of Line are all zero. For
// i a multiple of 3 that is a black pixel; the other counters are not read,
// and counting them too keeps the loop free of strides for the vectorizer.
__attribute__((target_clones("avx2", "default"))) void CountZeroTriples(const uint8_t* __restrict Line, size_t Count,
                                                                        uint8_t* __restrict Counters)
{
    for (size_t Index = 0; Index < Count; ++Index)
        Counters[Index] += (Line[Index] | Line[Index + 1] | Line[Index + 2]) == 0;
}

// Rows each thread of a stage takes at the least; a smaller picture is worked
// on by the calling thread alone.
constexpr int RowsPerThread = 256;

struct TFreeDeleter {
    void operator()(void* Block) const { std::free(Block); }
};

} // namespace

int64_t PixelCountFor(int64_t FileSize)
{
    return FileSize / 3 + (FileSize % 3 != 0 ? 1 : 0);
}

TPictureSize PictureSizeFor(int64_t FileSize)
{
    const int64_t Count = PixelCountFor(FileSize);
    const auto Side = static_cast<int64_t>(std::llround(std::sqrt(static_cast<double>(Count))));
    const int64_t Height = Side * Side < Count ? Side + 1 : Side;
    return {static_cast<int>(Side), static_cast<int>(Height)};
}

namespace {

void BinarizePixelsPlain(uint8_t* Row, int Width)
{
    for (int X = 0; X < Width; ++X) {
        uint8_t* Pixel = Row + static_cast<size_t>(X) * 3;
        const unsigned Sum = unsigned{Pixel[0]} + Pixel[1] + Pixel[2];
        const uint8_t Tone = Sum / 3 > ThresholdLevel ? 255 : 0;
        Pixel[0] = Tone;
        Pixel[1] = Tone;
        Pixel[2] = Tone;
    }
}

#if defined(__x86_64__)

// Shuffle masks for 16 pixels (48 bytes in three vectors). Plane[c][s] picks
// channel c of the pixels whose bytes lie in source vector s; Spread[s] puts
// each pixel's tone back into its three bytes of output vector s.
struct TShuffleMasks {
    alignas(16) uint8_t Plane[3][3][16];
    alignas(16) uint8_t Spread[3][16];
};

constexpr TShuffleMasks MakeShuffleMasks()
{
    TShuffleMasks Masks{};
    for (int Channel = 0; Channel < 3; ++Channel)
        for (int Source = 0; Source < 3; ++Source)
            for (int Pixel = 0; Pixel < 16; ++Pixel) {
                const int Byte = 3 * Pixel + Channel - 16 * Source;
                Masks.Plane[Channel][Source][Pixel] = Byte >= 0 && Byte < 16 ? static_cast<uint8_t>(Byte) : 0x80;
            }
    for (int Source = 0; Source < 3; ++Source)
        for (int Byte = 0; Byte < 16; ++Byte)
            Masks.Spread[Source][Byte] = static_cast<uint8_t>((16 * Source + Byte) / 3);
    return Masks;
}

constexpr TShuffleMasks ShuffleMasks = MakeShuffleMasks();

__attribute__((target("ssse3"))) void BinarizePixelsSsse3(uint8_t* Row, int Width)
{
    const auto Mask = [](const uint8_t* Bytes) { return _mm_load_si128(reinterpret_cast<const __m128i*>(Bytes)); };
    const __m128i Zero = _mm_setzero_si128();
    const __m128i Limit = _mm_set1_epi16(3 * ThresholdLevel + 2);
    int X = 0;
    for (; X + 16 <= Width; X += 16) {
        uint8_t* Bytes = Row + static_cast<size_t>(X) * 3;
        const __m128i Source[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + 16)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + 32))};
        __m128i SumLow = Zero;
        __m128i SumHigh = Zero;
        for (int Channel = 0; Channel < 3; ++Channel) {
            const __m128i Plane = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(Source[0], Mask(ShuffleMasks.Plane[Channel][0])),
                             _mm_shuffle_epi8(Source[1], Mask(ShuffleMasks.Plane[Channel][1]))),
                _mm_shuffle_epi8(Source[2], Mask(ShuffleMasks.Plane[Channel][2])));
            SumLow = _mm_add_epi16(SumLow, _mm_unpacklo_epi8(Plane, Zero));
            SumHigh = _mm_add_epi16(SumHigh, _mm_unpackhi_epi8(Plane, Zero));
        }
        // 0xFF for a white pixel (byte sum above three times the threshold), 0 for black.
        const __m128i Tones = _mm_packs_epi16(_mm_cmpgt_epi16(SumLow, Limit), _mm_cmpgt_epi16(SumHigh, Limit));
        for (int Target = 0; Target < 3; ++Target)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Bytes + 16 * Target),
                             _mm_shuffle_epi8(Tones, Mask(ShuffleMasks.Spread[Target])));
    }
    BinarizePixelsPlain(Row + static_cast<size_t>(X) * 3, Width - X);
}

#endif

// The largest byte sum of a pixel that is black: a mean of at most
// ThresholdLevel, rounded down.
constexpr unsigned BlackSumLimit = 3 * ThresholdLevel + 2;

// Counters[x] goes up by one for each black pixel x of Row, from pixel First on.
void CountBlackPixelsPlain(const uint8_t* Row, int First, int Width, uint8_t* Counters)
{
    for (int X = First; X < Width; ++X) {
        const uint8_t* Pixel = Row + static_cast<size_t>(X) * 3;
        Counters[X] += unsigned{Pixel[0]} + Pixel[1] + Pixel[2] <= BlackSumLimit;
    }
}

#if defined(__x86_64__)

// 16 bytes at Bytes in the low half, the 16 bytes 48 further on in the high one.
__attribute__((target("avx2"))) inline __m256i LoadHalves(const uint8_t* Bytes)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + 48)), 1);
}

// The same for 32 pixels at a time: each 128-bit half works as the SSSE3
// binarizer does on 16 pixels, the halves lying 48 bytes apart. Returns the
// pixels counted, a multiple of 32.
__attribute__((target("avx2"))) int CountBlackPixelsAvx2(const uint8_t* Row, int Width, uint8_t* Counters)
{
    __m256i Planes[3][3];
    for (int Channel = 0; Channel < 3; ++Channel)
        for (int Source = 0; Source < 3; ++Source)
            Planes[Channel][Source] = _mm256_broadcastsi128_si256(
                _mm_load_si128(reinterpret_cast<const __m128i*>(ShuffleMasks.Plane[Channel][Source])));
    const __m256i Zero = _mm256_setzero_si256();
    const __m256i WhiteSum = _mm256_set1_epi16(BlackSumLimit + 1);
    int X = 0;
    for (; X + 32 <= Width; X += 32) {
        const uint8_t* Bytes = Row + static_cast<size_t>(X) * 3;
        const __m256i Source[3] = {LoadHalves(Bytes), LoadHalves(Bytes + 16), LoadHalves(Bytes + 32)};
        __m256i SumLow = Zero;
        __m256i SumHigh = Zero;
        for (int Channel = 0; Channel < 3; ++Channel) {
            const __m256i Plane = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(Source[0], Planes[Channel][0]),
                                                                  _mm256_shuffle_epi8(Source[1], Planes[Channel][1])),
                                                  _mm256_shuffle_epi8(Source[2], Planes[Channel][2]));
            SumLow = _mm256_add_epi16(SumLow, _mm256_unpacklo_epi8(Plane, Zero));
            SumHigh = _mm256_add_epi16(SumHigh, _mm256_unpackhi_epi8(Plane, Zero));
        }
        // Per half, the low sums are pixels 0 to 7 and the high ones 8 to 15,
        // so packing them puts all 32 back in order: 0xFF for black.
        const __m256i Black =
            _mm256_packs_epi16(_mm256_cmpgt_epi16(WhiteSum, SumLow), _mm256_cmpgt_epi16(WhiteSum, SumHigh));
        __m256i* Counted = reinterpret_cast<__m256i*>(Counters + X);
        _mm256_storeu_si256(Counted, _mm256_sub_epi8(_mm256_loadu_si256(Counted), Black));
    }
    return X;
}

#endif

void CountBlackPixels(const uint8_t* Row, int Width, uint8_t* Counters)
{
    int Counted = 0;
#if defined(__x86_64__)
    static const bool HasAvx2 = __builtin_cpu_supports("avx2");
    if (HasAvx2)
        Counted = CountBlackPixelsAvx2(Row, Width, Counters);
#endif
    CountBlackPixelsPlain(Row, Counted, Width, Counters);
}

} // namespace

void DecideBandOfBytes(const uint8_t* const* Rows, int RowCount, int Width, uint8_t* Counters, uint8_t* Tones)
{
    std::memset(Counters, 0, static_cast<size_t>(Width));
    for (int Row = 0; Row < RowCount; ++Row)
        CountBlackPixels(Rows[Row], Width, Counters);
    for (int Left = 0; Left < Width; Left += CellSize) {
        const int Right = std::min(Left + CellSize, Width);
        int Black = 0;
        for (int X = Left; X < Right; ++X)
            Black += Counters[X];
        Tones[Left / CellSize] = Black > CellBlackLimit ? 0 : 255;
    }
}

void BinarizePixels(uint8_t* Row, int Width)
{
#if defined(__x86_64__)
    static const bool HasSsse3 = __builtin_cpu_supports("ssse3");
    if (HasSsse3)
        return BinarizePixelsSsse3(Row, Width);
#endif
    BinarizePixelsPlain(Row, Width);
}

void DecideBand(const uint8_t* const* Rows, int RowCount, int Width, uint8_t* Tones)
{
    for (int Left = 0; Left < Width; Left += CellsPerPiece * CellSize) {
        const int PieceWidth = std::min(CellsPerPiece * CellSize, Width - Left);
        const int PieceCells = (PieceWidth + CellSize - 1) / CellSize;
        const size_t Begin = static_cast<size_t>(Left) * 3;
        // The last triple read back starts at the piece's last pixel.
        const size_t Triples = static_cast<size_t>(PieceWidth) * 3 - 2;
        int Black[CellsPerPiece] = {};
        uint8_t Counters[PieceBytes];
        for (int First = 0; First < RowCount; First += RowsPerCount) {
            std::memset(Counters, 0, Triples);
            for (int Row = First; Row < std::min(RowCount, First + RowsPerCount); ++Row)
                CountZeroTriples(Rows[Row] + Begin, Triples, Counters);
            for (int Cell = 0; Cell < PieceCells; ++Cell) {
                const int Pixels = std::min(CellSize, PieceWidth - Cell * CellSize);
                for (int X = 0; X < Pixels; ++X)
                    Black[Cell] += Counters[static_cast<size_t>(Cell * CellSize + X) * 3];
            }
        }
        for (int Cell = 0; Cell < PieceCells; ++Cell)
            Tones[Left / CellSize + Cell] = Black[Cell] > CellBlackLimit ? 0 : 255;
    }
}

void QuantizeBand(uint8_t* const* Rows, int RowCount, int Width)
{
    if (Width <= 0 || RowCount <= 0)
        return;
    std::vector<uint8_t> Tones(static_cast<size_t>(Width - 1) / CellSize + 1);
    DecideBand(Rows, RowCount, Width, Tones.data());
    // Every row of a band is painted alike: one row is made, then copied.
    const size_t RowBytes = static_cast<size_t>(Width) * 3;
    std::vector<uint8_t> Painted(RowBytes);
    for (int Left = 0; Left < Width; Left += CellSize) {
        const int Right = std::min(Left + CellSize, Width);
        std::memset(Painted.data() + static_cast<size_t>(Left) * 3, Tones[static_cast<size_t>(Left / CellSize)],
                    static_cast<size_t>(Right - Left) * 3);
    }
    for (int Row = 0; Row < RowCount; ++Row)
        std::memcpy(Rows[Row], Painted.data(), RowBytes);
}

void QuantizeCells(TBitmap& Bitmap)
{
    if (Bitmap.Empty())
        return;
    // Each band of cells is read and painted on its own, so bands may be
    // worked on by several threads at once.
    uint8_t* const Base = Bitmap.ScanLine(0);
    const size_t Stride = Bitmap.RowStride();
    const int Height = Bitmap.Height();
    const int Bands = (Height + CellSize - 1) / CellSize;
    ParallelRanges(Bands, RowsPerThread / CellSize, [&](int First, int Last) {
        uint8_t* Band[CellSize];
        for (int Index = First; Index < Last; ++Index) {
            const int Top = Index * CellSize;
            const int Count = std::min(CellSize, Height - Top);
            for (int Row = 0; Row < Count; ++Row)
                Band[Row] = Base + Stride * static_cast<size_t>(Top + Row);
            QuantizeBand(Band, Count, Bitmap.Width());
        }
    });
}

TPictureSize PictureSizeOf(const TFileStream& Stream)
{
    if (Stream.Size() > MaxInputSize)
        throw EFOpenError(FileErrorMessage(OpenErrorFormat, Stream.FileName(),
                                           "The file is too large to convert: the limit is " +
                                               std::to_string(MaxInputSize) + " bytes"));
    return PictureSizeFor(Stream.Size());
}

namespace {

// Rows First to Last - 1 of a picture of Width, filled with the file's bytes
// from row First on and binarized; rows the file does not reach stay white.
// Reading goes through Buffer, ReadChunk bytes aligned to a page.
void FillRows(const TFileStream& Stream, uint8_t* Base, size_t Stride, int Width, int First, int Last, uint8_t* Buffer)
{
    const size_t RowBytes = static_cast<size_t>(Width) * 3;
    int64_t Offset = static_cast<int64_t>(RowBytes) * First;
    const int64_t End = std::min(Stream.Size(), static_cast<int64_t>(RowBytes) * Last);
    int Row = First;
    size_t Filled = 0;
    while (Offset < End) {
        const size_t Wanted = static_cast<size_t>(std::min<int64_t>(ReadChunk, End - Offset));
        const size_t Got = Stream.ReadAt(Offset, Buffer, Wanted);
        if (Got == 0)
            break;
        Offset += static_cast<int64_t>(Got);
        for (size_t Used = 0; Used < Got;) {
            uint8_t* Line = Base + Stride * static_cast<size_t>(Row);
            const size_t Piece = std::min(Got - Used, RowBytes - Filled);
            std::memcpy(Line + Filled, Buffer + Used, Piece);
            Used += Piece;
            Filled += Piece;
            if (Filled == RowBytes) {
                BinarizePixels(Line, Width);
                Filled = 0;
                ++Row;
            }
        }
    }
    // The last row the file reaches may be partly filled.
    if (Filled > 0)
        BinarizePixels(Base + Stride * static_cast<size_t>(Row), Width);
}

} // namespace

TBitmap BuildBitmapFromFile(TFileStream& Stream)
{
    const TPictureSize Picture = PictureSizeOf(Stream);

    TBitmap Bitmap;
    Bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    try {
        Bitmap.SetWidth(Picture.Width);
        Bitmap.SetHeight(Picture.Height);
    } catch (const EOutOfMemory& Error) {
        throw EOutOfMemory(FileErrorMessage(ConvertErrorFormat, Stream.FileName(), Error.Message()));
    }
    if (Bitmap.Empty())
        return Bitmap;

    // File byte k lands in pixel k / 3, row by row. Ranges of rows are read
    // and binarized on several threads at once: the result is the same, and
    // a big picture's memory is first touched in parallel.
    uint8_t* const Base = Bitmap.ScanLine(0);
    const size_t Stride = Bitmap.RowStride();
    ParallelRanges(Picture.Height, RowsPerThread, [&](int First, int Last) {
        std::unique_ptr<uint8_t, TFreeDeleter> Buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, ReadChunk)));
        if (!Buffer)
            throw EOutOfMemory(FileErrorMessage(ConvertErrorFormat, Stream.FileName(), "Not enough memory to read the file"));
        FillRows(Stream, Base, Stride, Picture.Width, First, Last, Buffer.get());
    });
    return Bitmap;
}
