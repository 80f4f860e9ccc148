#include "Conversion.h"

#include "platform/Errors.h"
#include "platform/FileStream.h"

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

} // namespace

void BinarizePixels(uint8_t* Row, int Width)
{
#if defined(__x86_64__)
    static const bool HasSsse3 = __builtin_cpu_supports("ssse3");
    if (HasSsse3)
        return BinarizePixelsSsse3(Row, Width);
#endif
    BinarizePixelsPlain(Row, Width);
}

void QuantizeBand(uint8_t* const* Rows, int RowCount, int Width)
{
    if (Width <= 0 || RowCount <= 0)
        return;
    const size_t RowBytes = static_cast<size_t>(Width) * 3;
    // Black[3x] counts the band's rows in which pixel x is black; the entries
    // between are by-products of counting all bytes at once and unused.
    std::vector<uint8_t> Black(RowBytes, 0);
    for (int Row = 0; Row < RowCount; ++Row) {
        const uint8_t* Line = Rows[Row];
        for (size_t Byte = 0; Byte + 2 < RowBytes; ++Byte)
            Black[Byte] += (Line[Byte] == 0) & (Line[Byte + 1] == 0) & (Line[Byte + 2] == 0);
    }

    std::vector<uint8_t> Tones(RowBytes);
    for (int Left = 0; Left < Width; Left += CellSize) {
        const int Right = std::min(Left + CellSize, Width);
        int Count = 0;
        for (int X = Left; X < Right; ++X)
            Count += Black[static_cast<size_t>(X) * 3];
        const uint8_t Tone = Count > CellBlackLimit ? 0 : 255;
        std::memset(Tones.data() + static_cast<size_t>(Left) * 3, Tone, static_cast<size_t>(Right - Left) * 3);
    }
    for (int Row = 0; Row < RowCount; ++Row)
        std::memcpy(Rows[Row], Tones.data(), RowBytes);
}

void QuantizeCells(TBitmap& Bitmap)
{
    uint8_t* Band[CellSize];
    for (int Top = 0; Top < Bitmap.Height(); Top += CellSize) {
        const int Count = std::min(CellSize, Bitmap.Height() - Top);
        for (int Row = 0; Row < Count; ++Row)
            Band[Row] = Bitmap.ScanLine(Top + Row);
        QuantizeBand(Band, Count, Bitmap.Width());
    }
}

TBitmap BuildBitmapFromFile(TFileStream& Stream)
{
    const int64_t Size = Stream.Size();
    if (Size > MaxInputSize)
        throw EFOpenError(FileErrorMessage(OpenErrorFormat, Stream.FileName(),
                                           "The file is too large to convert: the limit is " +
                                               std::to_string(MaxInputSize) + " bytes"));
    const TPictureSize Picture = PictureSizeFor(Size);

    TBitmap Bitmap;
    Bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    std::unique_ptr<uint8_t, TFreeDeleter> Buffer;
    try {
        Bitmap.SetWidth(Picture.Width);
        Bitmap.SetHeight(Picture.Height);
        if (!Bitmap.Empty()) {
            Buffer.reset(static_cast<uint8_t*>(std::aligned_alloc(4096, ReadChunk)));
            if (!Buffer)
                throw EOutOfMemory("Not enough memory to read the file");
        }
    } catch (const EOutOfMemory& Error) {
        throw EOutOfMemory(FileErrorMessage(ConvertErrorFormat, Stream.FileName(), Error.Message()));
    }
    if (Bitmap.Empty())
        return Bitmap;

    // File byte k lands in pixel k / 3, row by row; rows are binarized as
    // soon as they are full. Reading goes through an aligned buffer.
    const size_t RowBytes = static_cast<size_t>(Picture.Width) * 3;
    int Row = 0;
    size_t Filled = 0;
    uint8_t* Line = Bitmap.ScanLine(0);
    for (;;) {
        const size_t Got = Stream.Read(Buffer.get(), ReadChunk);
        if (Got == 0)
            break;
        for (size_t Used = 0; Used < Got;) {
            const size_t Piece = std::min(Got - Used, RowBytes - Filled);
            std::memcpy(Line + Filled, Buffer.get() + Used, Piece);
            Used += Piece;
            Filled += Piece;
            if (Filled == RowBytes) {
                BinarizePixels(Line, Picture.Width);
                Filled = 0;
                if (++Row == Picture.Height)
                    return Bitmap;
                Line = Bitmap.ScanLine(Row);
            }
        }
    }
    // The last row the file reached is partly filled; the rows after it are
    // white and stay white.
    if (Filled > 0)
        BinarizePixels(Line, Picture.Width);
    return Bitmap;
}
