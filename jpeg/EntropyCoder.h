#pragma once

// Baseline Huffman coding of the entropy-coded segment (ITU T.81 F.1.2),
// written so that separate parts of the MCU sequence can be coded at once and
// joined afterwards. Internal to the JPEG layer.

#include "jpeg/LumaEncoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Entropy {

// A Huffman table as code and length per symbol (T.81 C.2), built from the
// counts per length and the symbol values of a DHT segment (T.81 B.2.4.2).
struct THuffmanCodes {
    std::array<uint32_t, 256> Code {};
    std::array<uint8_t, 256> Length {};
};

// Returns false when the counts do not describe a valid table.
bool BuildCodes(const uint8_t Counts[17], const uint8_t* Values, THuffmanCodes& Codes);

// A run of bits, the first bit the most significant of the first word, with
// no byte stuffing: one part of the segment, or one block's coded AC bits.
class TBitString {
public:
    // Appends the Count (0 to 64) bits of Value, which is below 2^Count.
    void Put(uint64_t Value, int Count)
    {
        if (Count < Free) {
            Pending = (Pending << Count) | Value;
            Free -= Count;
            return;
        }
        // Pending's bits above the 64 - Free it holds fall off here.
        const int Rest = Count - Free;
        Words.push_back((Pending << (Free - 1) << 1) | (Value >> Rest));
        Pending = Value;
        Free = 64 - Rest;
    }
    void Append(const TBitString& Other);
    void Clear()
    {
        Words.clear();
        Pending = 0;
        Free = 64;
    }
    size_t Bits() const { return Words.size() * 64 + static_cast<size_t>(64 - Free); }
    const std::vector<uint64_t>& FullWords() const { return Words; }
    // The bits after the full words, Bits() % 64 of them, in the low bits.
    uint64_t Tail() const { return Free == 64 ? 0 : Pending & ((uint64_t { 1 } << (64 - Free)) - 1); }
    int TailBits() const { return 64 - Free; }

private:
    std::vector<uint64_t> Words;
    uint64_t Pending = 0;
    int Free = 64;
};

// Up to 64 bits, the last the least significant.
struct TBitRun {
    uint64_t Bits = 0;
    uint32_t Length = 0;
};

// A code and its extra bits in one: Length bits of Bits, at most 32.
struct TCodeWord {
    uint32_t Bits = 0;
    uint32_t Length = 0;
};

// The tables one component's blocks are coded with.
struct TComponentCodes {
    THuffmanCodes Dc;
    THuffmanCodes Ac;
    // The code and extra bits of every DC difference from -2047 to 2047
    // (T.81 F.1.2.1), at index difference + 2047.
    std::vector<TCodeWord> DcDifferences;
    void Prepare();
    const TCodeWord& DcDifference(int Difference) const
    {
        return DcDifferences[static_cast<size_t>(Difference + 2047)];
    }
};

inline constexpr int BlockSize = 64;

// Appends the AC coefficients of one block, in natural (row by row) order, as
// T.81 F.1.2.2 codes them: runs of zeros, ZRL for every 16, EOB unless the
// last coefficient is not zero.
void PutAcCoefficients(const int16_t* Natural, const THuffmanCodes& Ac, TBitString& Out);

// One part of the segment: every MCU of it coded, except the DC difference of
// its first block, which depends on the part before it.
struct TCodedPart {
    TBitString Bits;
    int FirstDc = 0;
    int LastDc = 0;
};

// Joins coded parts into the entropy-coded segment: shifts each to the bit
// where the previous one ended, inserts a zero byte after every 0xFF
// (T.81 B.1.1.5) and pads the last byte with 1 bits (T.81 F.1.2.3), then
// writes EOI. The bytes go to Write in pieces.
class TSegmentJoiner {
public:
    TSegmentJoiner(const TComponentCodes& Luma, TByteWriter Write, void* Context);

    // Appends Part, whose first block follows the block with DC Predictor.
    // False when Write refused bytes.
    bool Join(const TCodedPart& Part, int Predictor);
    // Pads, ends with EOI and writes what is left; false when Write refused.
    bool Finish();

private:
    void Put(uint64_t Value, int Count);
    void EmitWord(uint64_t Word);
    bool Flush();

    const TComponentCodes& Luma;
    TByteWriter Write;
    void* Context;
    std::vector<uint8_t> Buffer;
    size_t Used = 0;
    // As in TBitString: Free bits of Pending are not yet taken.
    uint64_t Pending = 0;
    int Free = 64;
    bool Failed = false;
};

} // namespace Entropy
