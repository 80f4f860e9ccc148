#pragma once

// Baseline Huffman coding of the entropy-coded segment (ITU T.81 F.1.2),
// written so that separate parts of the MCU sequence can be coded at once and
// each placed at its offset in the stream afterwards. Internal to the JPEG
// layer.

#include "jpeg/Encoding.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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

// The coder's one bit accumulator: runs of bits packed into 64-bit words,
// the first bit the most significant; each full word goes to the caller's
// Full(Word).
struct TBitAccumulator {
    uint64_t Pending = 0;
    // The bits of Pending not yet taken.
    int Free = 64;

    // Appends the Count (0 to 64) bits of Value, which is below 2^Count.
    template <class TFull> void Put(uint64_t Value, int Count, TFull&& Full)
    {
        if (Count < Free) {
            Pending = (Pending << Count) | Value;
            Free -= Count;
            return;
        }
        // Pending's bits above the 64 - Free it holds fall off here.
        const int Rest = Count - Free;
        Full((Pending << (Free - 1) << 1) | (Value >> Rest));
        Pending = Value;
        Free = 64 - Rest;
    }
    // Appends Count words of 64 bits: each full word is what is pending
    // and the first bits of the next.
    template <class TFull> void PutWords(const uint64_t* From, size_t Count, TFull&& Full)
    {
        const int Held = 64 - Free;
        if (Held == 0) {
            for (size_t Index = 0; Index < Count; ++Index)
                Full(From[Index]);
            return;
        }
        for (size_t Index = 0; Index < Count; ++Index) {
            Full((Pending << Free) | (From[Index] >> Held));
            Pending = From[Index];
        }
    }
    // The bits not yet in a full word, in the low bits.
    uint64_t Tail() const { return Free == 64 ? 0 : Pending & ((uint64_t { 1 } << (64 - Free)) - 1); }
    int TailBits() const { return 64 - Free; }
};

// A run of bits, the first bit the most significant of the first word, with
// no byte stuffing: one part of the segment, or one block's coded AC bits.
class TBitString {
public:
    // Appends the Count (0 to 64) bits of Value, which is below 2^Count.
    void Put(uint64_t Value, int Count)
    {
        Bits.Put(Value, Count, [this](uint64_t Word) {
            if (Used == Words.size())
                Grow(1);
            Words[Used++] = Word;
        });
    }
    // Appends Count words of 64 bits.
    void Append(const uint64_t* From, size_t Count)
    {
        if (Used + Count > Words.size())
            Grow(Count);
        uint64_t* To = Words.data() + Used;
        Used += Count;
        Bits.PutWords(From, Count, [&To](uint64_t Word) { *To++ = Word; });
    }
    // Appends the Count (0 to 63) bits of Value, which is below 2^Count,
    // without a branch: the word that may fill is written whether it fills
    // or not. Needs room for a word (see MakeRoom).
    void PutShort(uint64_t Value, int Count)
    {
        const int Free = Bits.Free;
        const bool Fills = Count >= Free;
        Words[Used] = (Bits.Pending << (Free - 1) << 1) | (Value >> ((Count - Free) & 63));
        Used += Fills;
        // When the word fills, the pending bits that went into it are
        // shifted out of what Pending holds.
        Bits.Pending = (Bits.Pending << Count) | Value;
        Bits.Free = Free - Count + (Fills ? 64 : 0);
    }
    // Appends Count (at most 8) words, From[Count] to From[7] readable; as
    // PutShort, without a branch. Needs room for eight words.
    void AppendFew(const uint64_t* From, size_t Count)
    {
        const int Free = Bits.Free;
        const int Held = 64 - Free;
        uint64_t Pending = Bits.Pending;
        uint64_t* To = Words.data() + Used;
        for (int Index = 0; Index < 8; ++Index) {
            To[Index] = (Pending << (Free - 1) << 1) | (From[Index] >> Held);
            Pending = From[Index];
        }
        Used += Count;
        Bits.Pending = Count == 0 ? Bits.Pending : From[Count - 1];
    }
    // Makes sure of room for Count more words.
    void MakeRoom(size_t Count)
    {
        if (Used + Count > Words.size())
            Grow(Count);
    }
    // Empties the string, keeping its memory.
    void Clear()
    {
        Used = 0;
        Bits = {};
    }
    size_t Size() const { return Used * 64 + static_cast<size_t>(Bits.TailBits()); }
    std::span<const uint64_t> FullWords() const { return { Words.data(), Used }; }
    // The bits after the full words, Size() % 64 of them, in the low bits.
    uint64_t Tail() const { return Bits.Tail(); }
    int TailBits() const { return Bits.TailBits(); }
    // The last Count (0 to 64, at most Size()) bits, in the low bits.
    uint64_t Last(int Count) const;

private:
    // Makes room for More words after the Used ones.
    void Grow(size_t More);

    // The full words, Used of them; the rest is room.
    std::vector<uint64_t> Words;
    size_t Used = 0;
    TBitAccumulator Bits;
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

// The codes of a picture's components.
struct TPictureCodes {
    TComponentCodes Luma;
    TComponentCodes Chroma;
    // A luma block made up past the edge (DC as the block before it, no AC)
    // and the two chroma blocks of an MCU, mid-gray (DC 0 as every block
    // before them, no AC).
    TCodeWord PaddingBlock;
    TCodeWord ChromaBlocks;
    void Prepare();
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

// A part of the entropy-coded segment as bytes, as it lies in the stream:
// the bits the part before left over, the DC difference of its first block,
// its coded bits; a zero byte after every 0xFF (T.81 B.1.1.5). The last bits
// that do not fill a byte are left for the part after.
struct TPlacedPart {
    std::unique_ptr<uint8_t[]> Bytes;
    size_t Room = 0;
    size_t Size = 0;
};

// The bits (0 to 7) that Part leaves over for the part after it, when it
// follows the bits Carried and its first block's DC difference is coded as
// First.
TBitRun CarriedPast(TBitRun Carried, TCodeWord First, const TBitString& Part);

// Places Part (see TPlacedPart) into Placed; false without the memory.
bool PlacePart(TBitRun Carried, TCodeWord First, const TBitString& Part, TPlacedPart& Placed) noexcept;

// Writes the end of the segment: the bits the last part left over, padded
// with 1 bits to a byte (T.81 F.1.2.3), and EOI. False when Write refused.
bool FinishSegment(TBitRun Carried, TByteWriter Write, void* Context);

} // namespace Entropy
