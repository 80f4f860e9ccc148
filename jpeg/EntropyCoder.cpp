#include "EntropyCoder.h"

#include <bit>
#include <cstring>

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

constexpr size_t JoinerBufferBytes = size_t { 256 } << 10;
// Room past the flushing point for the last bytes: eight, each stuffed, and
// the EOI marker.
constexpr size_t WordRoom = 32;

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

void TBitString::Append(const TBitString& Other)
{
    for (const uint64_t Word : Other.Words)
        Put(Word, 64);
    Put(Other.Tail(), Other.TailBits());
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

TSegmentJoiner::TSegmentJoiner(const TComponentCodes& LumaCodes, TByteWriter Writer, void* WriterContext)
    : Luma(LumaCodes)
    , Write(Writer)
    , Context(WriterContext)
    , Buffer(JoinerBufferBytes + WordRoom)
{
}

void TSegmentJoiner::EmitWord(uint64_t Word)
{
    uint8_t* Out = Buffer.data() + Used;
    if (!HasFullByte(Word)) {
        const uint64_t BigEndian = __builtin_bswap64(Word);
        std::memcpy(Out, &BigEndian, sizeof BigEndian);
        Used += sizeof BigEndian;
    } else {
        for (int Shift = 56; Shift >= 0; Shift -= 8) {
            const auto Byte = static_cast<uint8_t>(Word >> Shift);
            *Out++ = Byte;
            if (Byte == 0xFF)
                *Out++ = 0;
        }
        Used = static_cast<size_t>(Out - Buffer.data());
    }
    if (Used >= JoinerBufferBytes)
        Flush();
}

bool TSegmentJoiner::Flush()
{
    if (!Failed && Used > 0 && !Write(Context, Buffer.data(), Used))
        Failed = true;
    Used = 0;
    return !Failed;
}

void TSegmentJoiner::Put(uint64_t Value, int Count)
{
    if (Count < Free) {
        Pending = (Pending << Count) | Value;
        Free -= Count;
        return;
    }
    const int Rest = Count - Free;
    EmitWord((Pending << (Free - 1) << 1) | (Value >> Rest));
    Pending = Value;
    Free = 64 - Rest;
}

bool TSegmentJoiner::Join(const TCodedPart& Part, int Predictor)
{
    const TCodeWord& First = Luma.DcDifference(Part.FirstDc - Predictor);
    Put(First.Bits, static_cast<int>(First.Length));
    for (const uint64_t Word : Part.Bits.FullWords())
        Put(Word, 64);
    Put(Part.Bits.Tail(), Part.Bits.TailBits());
    return !Failed;
}

bool TSegmentJoiner::Finish()
{
    uint8_t* Out = Buffer.data() + Used;
    auto Emit = [&Out](uint8_t Byte) {
        *Out++ = Byte;
        if (Byte == 0xFF)
            *Out++ = 0;
    };
    int Bits = 64 - Free;
    for (; Bits >= 8; Bits -= 8)
        Emit(static_cast<uint8_t>(Pending >> (Bits - 8)));
    if (Bits > 0)
        Emit(static_cast<uint8_t>((Pending << (8 - Bits)) | (0xFFu >> Bits)));
    // EOI (T.81 B.2.1).
    *Out++ = 0xFF;
    *Out++ = 0xD9;
    Used = static_cast<size_t>(Out - Buffer.data());
    Free = 64;
    Pending = 0;
    return Flush();
}

} // namespace Entropy
