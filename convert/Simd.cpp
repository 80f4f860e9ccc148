#include "convert/internal/Simd.h"

#include "convert/internal/BlackPixel.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

// Shuffle masks for 16 pixels (48 bytes in three vectors). Plane[c][s] picks
// channel c of the pixels whose bytes lie in source vector s; Spread[s] puts
// each pixel's tone back into its three bytes of output vector s.
struct TShuffleMasks {
    alignas(16) uint8_t Plane[3][3][16];
    alignas(16) uint8_t Spread[3][16];
};

constexpr TShuffleMasks MakeShuffleMasks()
{
    TShuffleMasks Masks {};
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

__attribute__((target("ssse3"))) int BinarizePixelsSsse3(uint8_t* Row, int Width)
{
    const auto Mask = [](const uint8_t* Bytes) { return _mm_load_si128(reinterpret_cast<const __m128i*>(Bytes)); };
    const __m128i Zero = _mm_setzero_si128();
    const __m128i Limit = _mm_set1_epi16(BlackSumLimit);
    int X = 0;
    for (; X + 16 <= Width; X += 16) {
        uint8_t* Bytes = Row + static_cast<size_t>(X) * 3;
        const __m128i Source[3] = { _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + 16)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + 32)) };
        __m128i SumLow = Zero;
        __m128i SumHigh = Zero;
        for (int Channel = 0; Channel < 3; ++Channel) {
            const __m128i Plane
                = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(Source[0], Mask(ShuffleMasks.Plane[Channel][0])),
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
    return X;
}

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
        const __m256i Source[3] = { LoadHalves(Bytes), LoadHalves(Bytes + 16), LoadHalves(Bytes + 32) };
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
        const __m256i Black
            = _mm256_packs_epi16(_mm256_cmpgt_epi16(WhiteSum, SumLow), _mm256_cmpgt_epi16(WhiteSum, SumHigh));
        __m256i* Counted = reinterpret_cast<__m256i*>(Counters + X);
        _mm256_storeu_si256(Counted, _mm256_sub_epi8(_mm256_loadu_si256(Counted), Black));
    }
    return X;
}

} // namespace

int BinarizePixelsVector(uint8_t* Row, int Width)
{
    static const bool HasSsse3 = __builtin_cpu_supports("ssse3");
    return HasSsse3 ? BinarizePixelsSsse3(Row, Width) : 0;
}

int CountBlackPixelsVector(const uint8_t* Row, int Width, uint8_t* Counters)
{
    static const bool HasAvx2 = __builtin_cpu_supports("avx2");
    return HasAvx2 ? CountBlackPixelsAvx2(Row, Width, Counters) : 0;
}

#else

int BinarizePixelsVector(uint8_t*, int) { return 0; }

int CountBlackPixelsVector(const uint8_t*, int, uint8_t*) { return 0; }

#endif
