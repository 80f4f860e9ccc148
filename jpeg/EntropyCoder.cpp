#include "jpeg/internal/EntropyCoder.h"

#include <bit>
#include <cstring>
#include <new>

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

constexpr uint64_t HighBits = 0x8080808080808080ULL;
constexpr uint64_t LowBits = 0x0101010101010101ULL;

// True when a byte of Word is 0xFF.
bool HasFullByte(uint64_t Word)
{
    const uint64_t Inverted = ~Word;
    return ((Inverted - LowBits) & ~Inverted & HighBits) != 0;
}

// Writes the eight bytes of Word from its most significant on, each 0xFF
// followed by a zero byte; returns the end. Writes one byte past the end.
uint8_t* StuffWord(uint8_t* Out, uint64_t Word)
{
    if (!HasFullByte(Word)) {
        for (int Byte = 0; Byte < 8; ++Byte)
            Out[Byte] = static_cast<uint8_t>(Word >> (56 - 8 * Byte));
        return Out + 8;
    }
    // Without a branch per byte: the zero is always written, and kept only
    // after 0xFF.
    for (int Shift = 56; Shift >= 0; Shift -= 8) {
        const auto Byte = static_cast<uint8_t>(Word >> Shift);
        Out[0] = Byte;
        Out[1] = 0;
        Out += 1 + (Byte == 0xFF);
    }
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

uint64_t TBitString::Last(int Count) const
{
    const int InTail = Bits.TailBits();
    uint64_t Value = Bits.Tail();
    if (Count > InTail)
        Value |= Words.back() << InTail;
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
    // Every byte stuffed at the most, and a byte past the end.
    const size_t Room = 2 * (Bits / 8) + 16;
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
    for (const uint64_t Word : Part.FullWords())
        Stream.Put(Word, 64, Emit);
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
