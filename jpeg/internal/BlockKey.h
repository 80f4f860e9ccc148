#pragma once

// The key of an 8 x 8 block of samples that a mosaic's coders cache by:
// internal to the JPEG graphic.

#include <cstddef>
#include <cstdint>
#include <cstring>

enum class TSampleBlock : uint8_t { Other, TwoTone, Uniform };

// The kind of the 8 x 8 block at Column of Rows[0..7] and, unless Other, its
// key: one bit per sample when every sample is 0 or 255 (TwoTone; row 0 in
// the lowest byte), the value when all are equal (Uniform). A row given by the
// same pointer as the one above it is the same row and is looked at once: a
// mosaic's rows repeat within each band of cells.
inline TSampleBlock KeyOfBlock(const uint8_t* const* Rows, size_t Column, uint64_t& Key)
{
    constexpr uint64_t HighBits = 0x8080808080808080ULL;
    constexpr uint64_t LowBits = 0x0101010101010101ULL;
    uint64_t Line = 0;
    uint64_t LineBits = 0;
    bool TwoTone = true;
    bool Uniform = true;
    uint64_t First = 0;
    uint64_t Bits = 0;
    for (int Row = 0; Row < 8; ++Row) {
        if (Row == 0 || Rows[Row] != Rows[Row - 1]) {
            std::memcpy(&Line, Rows[Row] + Column, sizeof Line);
            if (Row == 0)
                First = (Line & 0xFF) * LowBits;
            const uint64_t Ones = (Line & HighBits) >> 7;
            TwoTone = TwoTone && Line == Ones * 0xFF;
            Uniform = Uniform && Line == First;
            if (!TwoTone && !Uniform)
                return TSampleBlock::Other;
            LineBits = (Ones * 0x0102040810204080ULL) >> 56;
        }
        Bits |= LineBits << (8 * Row);
    }
    Key = TwoTone ? Bits : First & 0xFF;
    return TwoTone ? TSampleBlock::TwoTone : TSampleBlock::Uniform;
}
