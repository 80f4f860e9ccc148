#include "jpeg/internal/EntropyCoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Entropy {

namespace {

// The zig-zag sequence (T.81 Figure A.6): the natural index of each
// coefficient in coding order.
constexpr uint8_t NaturalOrder[BlockSize] = {
    0,
    1,
    8,
    16,
    9,
    2,
    3,
    10,
    17,
    24,
    32,
    25,
    18,
    11,
    4,
    5,
    12,
    19,
    26,
    33,
    40,
    48,
    41,
    34,
    27,
    20,
    13,
    6,
    7,
    14,
    21,
    28,
    35,
    42,
    49,
    56,
    57,
    50,
    43,
    36,
    29,
    22,
    15,
    23,
    30,
    37,
    44,
    51,
    58,
    59,
    52,
    45,
    38,
    31,
    39,
    46,
    53,
    60,
    61,
    54,
    47,
    55,
    62,
    63,
};

// The bits needed for the magnitude of Value (T.81 Table F.1 and F.2).
int Category(int Value)
{
    const unsigned Magnitude = static_cast<unsigned>(Value < 0 ? -Value : Value);
    return Magnitude == 0 ? 0 : 32 - std::countl_zero(Magnitude);
}

// The extra bits of Value in Size bits: the value itself when positive, else
// its ones' complement (T.81 F.1.2.1).
uint32_t ExtraBits(int Value, int Size)
{
    const int Coded = Value < 0 ? Value - 1 : Value;
    return Size == 0 ? 0 : static_cast<uint32_t>(Coded) & ((uint32_t { 1 } << Size) - 1);
}

constexpr uint64_t LowBits7 = 0x7F7F7F7F7F7F7F7FULL;

// The high bit of each byte of Word that is 0xFF, no other bit.
uint64_t FullBytes(uint64_t Word)
{
    const uint64_t Inverted = ~Word;
    return ~(((Inverted & LowBits7) + LowBits7) | Inverted | LowBits7);
}

// Word's bytes in memory order, the most significant first: shifting the
// result right drops its first bytes.
static_assert(std::endian::native == std::endian::little, "bytes are placed little-endian");
uint64_t MemoryOrder(uint64_t Word) { return __builtin_bswap64(Word); }

#if defined(__x86_64__)

// For each set of 0xFF bytes among eight (bit i for byte i), the shuffle that
// spreads the eight bytes over sixteen with a zero after each 0xFF.
struct TSpreads {
    alignas(16) uint8_t Shuffle[256][16];
};

constexpr TSpreads MakeSpreads()
{
    TSpreads Spreads {};
    for (unsigned Full = 0; Full < 256; ++Full) {
        int To = 0;
        for (int From = 0; From < 8; ++From) {
            Spreads.Shuffle[Full][To++] = static_cast<uint8_t>(From);
            if (Full >> From & 1)
                Spreads.Shuffle[Full][To++] = 0x80;
        }
        while (To < 16)
            Spreads.Shuffle[Full][To++] = 0x80;
    }
    return Spreads;
}

constexpr TSpreads Spreads = MakeSpreads();

// StuffWord without a branch: the zeros are put in by a shuffle.
__attribute__((target("ssse3,popcnt"))) uint8_t* SpreadWord(uint8_t* Out, uint64_t Word)
{
    const uint64_t Bytes = MemoryOrder(Word);
    const auto Full = static_cast<unsigned>(((FullBytes(Bytes) >> 7) * 0x0102040810204080ULL) >> 56);
    const __m128i Spread = _mm_shuffle_epi8(_mm_cvtsi64_si128(static_cast<long long>(Bytes)),
        _mm_load_si128(reinterpret_cast<const __m128i*>(Spreads.Shuffle[Full])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out), Spread);
    return Out + 8 + std::popcount(Full);
}

// StuffWords with SpreadWord.
__attribute__((target("ssse3,popcnt"))) uint8_t* StuffWordsSsse3(
    uint8_t* Out, const uint64_t* Words, size_t Count, TBitAccumulator& Stream)
{
    // As TBitAccumulator::PutWords does it.
    const int Free = Stream.Free;
    const int Held = 64 - Free;
    uint64_t Pending = Stream.Pending;
    for (size_t Index = 0; Index < Count; ++Index) {
        Out = SpreadWord(Out, Held == 0 ? Words[Index] : (Pending << Free) | (Words[Index] >> Held));
        Pending = Words[Index];
    }
    Stream.Pending = Pending;
    return Out;
}

#endif

// Writes the eight bytes of Word from its most significant on, each 0xFF
// followed by a zero byte; returns the end. May write up to 16 bytes past
// the end.
uint8_t* StuffWord(uint8_t* Out, uint64_t Word)
{
    uint64_t Bytes = MemoryOrder(Word);
    std::memcpy(Out, &Bytes, sizeof Bytes);
    uint64_t Full = FullBytes(Bytes);
    int Left = 8;
    // At each 0xFF: a zero after it, and the bytes after it written again
    // one further on.
    while (Full != 0) {
        const int Kept = (std::countr_zero(Full) >> 3) + 1;
        Out[Kept] = 0;
        Bytes = Kept == 8 ? 0 : Bytes >> (8 * Kept);
        Full = Kept == 8 ? 0 : Full >> (8 * Kept);
        Out += Kept + 1;
        Left -= Kept;
        std::memcpy(Out, &Bytes, sizeof Bytes);
    }
    return Out + Left;
}

// Puts Count words into Stream, writing each full word of it as StuffWord
// does; returns the end. May write up to 16 bytes past the end.
uint8_t* StuffWords(uint8_t* Out, const uint64_t* Words, size_t Count, TBitAccumulator& Stream)
{
#if defined(__x86_64__)
    static const bool HasSsse3 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    if (HasSsse3)
        return StuffWordsSsse3(Out, Words, Count, Stream);
#endif
    Stream.PutWords(Words, Count, [&Out](uint64_t Word) { Out = StuffWord(Out, Word); });
    return Out;
}

uint64_t LowestBits(uint64_t Value, int Count) { return Count == 64 ? Value : Value & ((uint64_t { 1 } << Count) - 1); }

TCodeWord Repeated(const TCodeWord& Word) { return { (Word.Bits << Word.Length) | Word.Bits, 2 * Word.Length }; }

} // namespace

bool BuildCodes(const uint8_t Counts[17], const uint8_t* Values, THuffmanCodes& Codes)
{
    Codes = THuffmanCodes {};
    uint32_t Code = 0;
    int Index = 0;
    for (int Length = 1; Length <= 16; ++Length) {
        for (int Count = 0; Count < Counts[Length]; ++Count, ++Index, ++Code) {
            if (Index >= 256 || Code >= (uint32_t { 1 } << Length))
                return false;
            Codes.Code[Values[Index]] = Code;
            Codes.Length[Values[Index]] = static_cast<uint8_t>(Length);
        }
        Code <<= 1;
    }
    return true;
}

void TBitString::Grow(size_t More) { Words.resize(std::max(2 * Words.size(), Used + More + 64)); }

uint64_t TBitString::Last(int Count) const
{
    const int InTail = Bits.TailBits();
    uint64_t Value = Bits.Tail();
    if (Count > InTail)
        Value |= Words[Used - 1] << InTail;
    return LowestBits(Value, Count);
}

void TComponentCodes::Prepare()
{
    DcDifferences.assign(4095, TCodeWord {});
    for (int Difference = -2047; Difference <= 2047; ++Difference) {
        const int Size = Category(Difference);
        const uint32_t Length = Dc.Length[static_cast<size_t>(Size)] + static_cast<uint32_t>(Size);
        const uint32_t Bits = (Dc.Code[static_cast<size_t>(Size)] << Size) | ExtraBits(Difference, Size);
        DcDifferences[static_cast<size_t>(Difference + 2047)] = { Bits, Length };
    }
}

void TPictureCodes::Prepare()
{
    Luma.Prepare();
    Chroma.Prepare();
    const TCodeWord& LumaZero = Luma.DcDifference(0);
    PaddingBlock = { (LumaZero.Bits << Luma.Ac.Length[0]) | Luma.Ac.Code[0], LumaZero.Length + Luma.Ac.Length[0] };
    const TCodeWord& ChromaZero = Chroma.DcDifference(0);
    ChromaBlocks = Repeated(
        { (ChromaZero.Bits << Chroma.Ac.Length[0]) | Chroma.Ac.Code[0], ChromaZero.Length + Chroma.Ac.Length[0] });
}

void PutAcCoefficients(const int16_t* Natural, const THuffmanCodes& Ac, TBitString& Out)
{
    int Run = 0;
    for (int Position = 1; Position < BlockSize; ++Position) {
        const int Value = Natural[NaturalOrder[Position]];
        if (Value == 0) {
            ++Run;
            continue;
        }
        for (; Run > 15; Run -= 16)
            Out.Put(Ac.Code[0xF0], Ac.Length[0xF0]);
        const int Size = Category(Value);
        const int Symbol = (Run << 4) | Size;
        Out.Put(Ac.Code[static_cast<size_t>(Symbol)], Ac.Length[static_cast<size_t>(Symbol)]);
        Out.Put(ExtraBits(Value, Size), Size);
        Run = 0;
    }
    if (Run > 0)
        Out.Put(Ac.Code[0], Ac.Length[0]);
}

TBitRun CarriedPast(TBitRun Carried, TCodeWord First, const TBitString& Part)
{
    const int Left = static_cast<int>((Carried.Length + First.Length + Part.Size()) % 8);
    if (Part.Size() >= 8)
        return { Part.Last(Left), static_cast<uint32_t>(Left) };
    // At most 7 + 27 + 7 bits in all.
    const auto Own = static_cast<uint32_t>(Part.Size());
    const uint64_t All = (Carried.Bits << (First.Length + Own)) | (uint64_t { First.Bits } << Own) | Part.Tail();
    return { LowestBits(All, Left), static_cast<uint32_t>(Left) };
}

bool PlacePart(TBitRun Carried, TCodeWord First, const TBitString& Part, TPlacedPart& Placed) noexcept
{
    const size_t Bits = Carried.Length + First.Length + Part.Size();
    // Every byte stuffed at the most, and what StuffWord writes past the end.
    const size_t Room = 2 * (Bits / 8) + 32;
    if (Placed.Room < Room) {
        Placed.Bytes.reset(new (std::nothrow) uint8_t[Room]);
        Placed.Room = Placed.Bytes ? Room : 0;
        if (!Placed.Bytes)
            return false;
    }
    uint8_t* Out = Placed.Bytes.get();
    const auto Emit = [&Out](uint64_t Word) { Out = StuffWord(Out, Word); };
    TBitAccumulator Stream;
    Stream.Put(Carried.Bits, static_cast<int>(Carried.Length), Emit);
    Stream.Put(First.Bits, static_cast<int>(First.Length), Emit);
    Out = StuffWords(Out, Part.FullWords().data(), Part.FullWords().size(), Stream);
    Stream.Put(Part.Tail(), Part.TailBits(), Emit);
    // The whole bytes of what is left; the rest goes to the part after.
    for (int Left = Stream.TailBits(); Left >= 8; Left -= 8) {
        const auto Byte = static_cast<uint8_t>(Stream.Tail() >> (Left - 8));
        Out[0] = Byte;
        Out[1] = 0;
        Out += 1 + (Byte == 0xFF);
    }
    Placed.Size = static_cast<size_t>(Out - Placed.Bytes.get());
    return true;
}

bool FinishSegment(TBitRun Carried, TByteWriter Write, void* Context)
{
    uint8_t Bytes[4];
    size_t Size = 0;
    if (Carried.Length > 0) {
        const auto Byte = static_cast<uint8_t>((Carried.Bits << (8 - Carried.Length)) | (0xFFu >> Carried.Length));
        Bytes[Size++] = Byte;
        if (Byte == 0xFF)
            Bytes[Size++] = 0;
    }
    // EOI (T.81 B.2.1).
    Bytes[Size++] = 0xFF;
    Bytes[Size++] = 0xD9;
    return Write(Context, Bytes, Size);
}

} // namespace Entropy
