#include "jpeg/internal/GrayRows.h"

// Neighbouring bytes are compared in runs of 48 (16 pixels), which the
// compiler vectorizes.
bool RowIsGray(const uint8_t* Line, size_t RowBytes)
{
    constexpr size_t Run = 48;
    struct TPattern {
        uint8_t Mask[Run];
    };
    static constexpr TPattern Pattern = [] {
        TPattern Made {};
        for (size_t Byte = 0; Byte < Run; ++Byte)
            Made.Mask[Byte] = Byte % 3 == 2 ? 0 : 0xFF;
        return Made;
    }();
    uint8_t Difference = 0;
    size_t Byte = 0;
    for (; Byte + Run < RowBytes; Byte += Run)
        for (size_t Index = 0; Index < Run; ++Index)
            Difference |= static_cast<uint8_t>((Line[Byte + Index] ^ Line[Byte + Index + 1]) & Pattern.Mask[Index]);
    for (; Byte + 1 < RowBytes; ++Byte)
        if (Byte % 3 != 2)
            Difference |= Line[Byte] ^ Line[Byte + 1];
    return Difference == 0;
}

namespace {

[[gnu::always_inline]] inline void CopyFirstBytes(const uint8_t* __restrict Pixels, int Width, uint8_t* __restrict Luma)
{
    for (int X = 0; X < Width; ++X)
        Luma[X] = Pixels[static_cast<size_t>(X) * 3];
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void CopyFirstBytesAvx2(
    const uint8_t* __restrict Pixels, int Width, uint8_t* __restrict Luma)
{
    CopyFirstBytes(Pixels, Width, Luma);
}
#endif

} // namespace

// The loop compiled for AVX2 and for the base instruction set, the
// processor's choice made at the first call, as convert/Simd.cpp makes it.
// Not target_clones: its resolver runs before ThreadSanitizer has started and
// crashes the program.
void TakeFirstBytes(const uint8_t* __restrict Pixels, int Width, uint8_t* __restrict Luma)
{
#if defined(__x86_64__)
    static const bool HasAvx2 = __builtin_cpu_supports("avx2");
    if (HasAvx2)
        return CopyFirstBytesAvx2(Pixels, Width, Luma);
#endif
    CopyFirstBytes(Pixels, Width, Luma);
}
