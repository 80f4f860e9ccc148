#include "BlockCoder.h"

#include "BlockKey.h"

#include <algorithm>
#include <cstring>

namespace Entropy {

namespace {

constexpr int BlockSide = 8;
// The bits of a block's AC codes kept with its entry: 64 less the longest DC
// difference code, 16 bits of code and 11 of value, rounded down.
constexpr int HeadBits = 36;
constexpr int McuSide = 16;

enum TKind : uint8_t { FreeSlot = 0, TwoTone = 1, Uniform = 2 };

// The key of the block at Column of Rows[0..7] (see KeyOfBlock); FreeSlot for
// a block that is neither two-tone nor uniform.
TKind KeyOf(const uint8_t* const* Rows, int Column, uint64_t& Key)
{
    switch (KeyOfBlock(Rows, static_cast<size_t>(Column), Key)) {
    case TSampleBlock::TwoTone:
        return TwoTone;
    case TSampleBlock::Uniform:
        return Uniform;
    default:
        return FreeSlot;
    }
}

// Count (0 to 64) bits of Bits from bit Position on, the last the least
// significant.
uint64_t BitsAt(const TBitString& Bits, size_t Position, int Count)
{
    if (Count == 0)
        return 0;
    const std::vector<uint64_t>& Words = Bits.FullWords();
    auto WordAt = [&](size_t Index) {
        if (Index < Words.size())
            return Words[Index];
        return Bits.TailBits() == 0 ? uint64_t { 0 } : Bits.Tail() << (64 - Bits.TailBits());
    };
    const size_t Index = Position / 64;
    const int Offset = static_cast<int>(Position % 64);
    uint64_t Left = WordAt(Index) << Offset;
    if (Offset + Count > 64)
        Left |= WordAt(Index + 1) >> (64 - Offset);
    return Left >> (64 - Count);
}

} // namespace

// A coded block: its DC, the first bits of its AC codes (few enough that the
// longest DC difference code fits before them in one run of 64) and the rest
// in pieces of up to 64 bits.
struct TBlockCoder::TEntry {
    int Dc = 0;
    TBitRun Head;
    uint32_t FirstPiece = 0;
    uint32_t Pieces = 0;
};

// The coded blocks seen so far, keyed as KeyOf keys them, in a hash table of
// open addressing. A mosaic has a few hundred distinct blocks; past
// MaxEntries, blocks are coded each time.
struct TBlockCoder::TCache {
    static constexpr size_t Slots = 4096;
    static constexpr size_t MaxEntries = Slots / 2;
    uint64_t Keys[Slots];
    TKind Kinds[Slots] = {};
    uint16_t EntryOf[Slots];
    std::vector<TEntry> Entries;
    // Each entry's AC bits, in pieces of up to 64 bits.
    std::vector<TBitRun> Pieces;
    // The last block found, which its right neighbour often repeats.
    uint64_t RecentKey = 0;
    TKind RecentKind = FreeSlot;
    const TEntry* Recent = nullptr;
    TBitString Scratch;
    // A block coded without being kept; its pieces follow the kept ones.
    TEntry Passing;

    void DropPassingPieces() { Pieces.resize(Entries.empty() ? 0 : Entries.back().FirstPiece + Entries.back().Pieces); }
};

void TPictureCodes::Prepare()
{
    Luma.Prepare();
    Chroma.Prepare();
    const TCodeWord& LumaZero = Luma.DcDifference(0);
    PaddingBlock = { (LumaZero.Bits << Luma.Ac.Length[0]) | Luma.Ac.Code[0], LumaZero.Length + Luma.Ac.Length[0] };
    const TCodeWord& ChromaZero = Chroma.DcDifference(0);
    ChromaBlock
        = { (ChromaZero.Bits << Chroma.Ac.Length[0]) | Chroma.Ac.Code[0], ChromaZero.Length + Chroma.Ac.Length[0] };
}

TBlockCoder::TBlockCoder(
    const TPictureCodes& PictureCodes, int Width, int Height, TForwardTransform Forward, void* Context)
    : Codes(PictureCodes)
    , BlockColumns((Width + BlockSide - 1) / BlockSide)
    , BlockRows((Height + BlockSide - 1) / BlockSide)
    , McuColumns((Width + McuSide - 1) / McuSide)
    , McuRows((Height + McuSide - 1) / McuSide)
    , Transform(Forward)
    , TransformContext(Context)
    , Cache(std::make_unique<TCache>())
{
    Cache->Entries.reserve(TCache::MaxEntries);
}

TBlockCoder::~TBlockCoder() = default;

// Transforms the block and, with room left, keeps its coded AC bits in Into.
const TBlockCoder::TEntry& TBlockCoder::Transformed(const uint8_t* const* Rows, int Column, TEntry& Into)
{
    int16_t Coefficients[BlockSize];
    Transform(TransformContext, Rows, Column, Coefficients);
    TBitString& Bits = Cache->Scratch;
    Bits.Clear();
    PutAcCoefficients(Coefficients, Codes.Luma.Ac, Bits);
    Into.Dc = Coefficients[0];
    const size_t Total = Bits.Bits();
    const int Head = static_cast<int>(std::min<size_t>(Total, HeadBits));
    Into.Head = { BitsAt(Bits, 0, Head), static_cast<uint32_t>(Head) };
    Into.FirstPiece = static_cast<uint32_t>(Cache->Pieces.size());
    for (size_t Position = static_cast<size_t>(Head); Position < Total; Position += 64) {
        const int Count = static_cast<int>(std::min<size_t>(64, Total - Position));
        Cache->Pieces.push_back({ BitsAt(Bits, Position, Count), static_cast<uint32_t>(Count) });
    }
    Into.Pieces = static_cast<uint32_t>(Cache->Pieces.size()) - Into.FirstPiece;
    return Into;
}

const TBlockCoder::TEntry& TBlockCoder::BlockAt(const uint8_t* const* Rows, int Column)
{
    TCache& Found = *Cache;
    uint64_t Key = 0;
    const TKind Kind = KeyOf(Rows, Column, Key);
    if (Kind == FreeSlot) {
        Found.DropPassingPieces();
        return Transformed(Rows, Column, Found.Passing);
    }
    if (Kind == Found.RecentKind && Key == Found.RecentKey)
        return *Found.Recent;
    size_t Slot = static_cast<size_t>(((Key ^ Kind) * 0x9E3779B97F4A7C15ULL) >> 52) & (TCache::Slots - 1);
    for (; Found.Kinds[Slot] != FreeSlot; Slot = (Slot + 1) & (TCache::Slots - 1))
        if (Found.Kinds[Slot] == Kind && Found.Keys[Slot] == Key) {
            Found.RecentKind = Kind;
            Found.RecentKey = Key;
            Found.Recent = &Found.Entries[Found.EntryOf[Slot]];
            return *Found.Recent;
        }
    if (Found.Entries.size() >= TCache::MaxEntries) {
        Found.DropPassingPieces();
        return Transformed(Rows, Column, Found.Passing);
    }
    Found.DropPassingPieces();
    Found.Entries.emplace_back();
    Transformed(Rows, Column, Found.Entries.back());
    Found.Kinds[Slot] = Kind;
    Found.Keys[Slot] = Key;
    Found.EntryOf[Slot] = static_cast<uint16_t>(Found.Entries.size() - 1);
    Found.RecentKind = Kind;
    Found.RecentKey = Key;
    Found.Recent = &Found.Entries.back();
    return *Found.Recent;
}

void TBlockCoder::PutBlock(const TEntry& Block, bool& First, int& Predictor, TCodedPart& Part)
{
    if (First) {
        Part.FirstDc = Block.Dc;
        First = false;
        Part.Bits.Put(Block.Head.Bits, static_cast<int>(Block.Head.Length));
    } else {
        const TCodeWord& Difference = Codes.Luma.DcDifference(Block.Dc - Predictor);
        Part.Bits.Put((uint64_t { Difference.Bits } << Block.Head.Length) | Block.Head.Bits,
            static_cast<int>(Difference.Length + Block.Head.Length));
    }
    Predictor = Block.Dc;
    const TBitRun* Piece = Cache->Pieces.data() + Block.FirstPiece;
    for (uint32_t Index = 0; Index < Block.Pieces; ++Index, ++Piece)
        Part.Bits.Put(Piece->Bits, static_cast<int>(Piece->Length));
}

// Codes MCUs FirstColumn to EndColumn - 1 of one MCU row: four luma blocks in
// raster order, then Cb and Cr (T.81 A.2.3). Blocks past the picture's last
// block row or column are the encoder's padding: no AC, the DC of the block
// coded before.
void TBlockCoder::CodeMcus(const uint8_t* const* Rows, int McuRow, int FirstColumn, int EndColumn, bool& First,
    int& Predictor, TCodedPart& Part)
{
    for (int Column = FirstColumn; Column < EndColumn; ++Column) {
        for (int Down = 0; Down < 2; ++Down) {
            const bool RowInside = 2 * McuRow + Down < BlockRows;
            for (int Across = 0; Across < 2; ++Across) {
                const int BlockColumn = 2 * Column + Across;
                if (!RowInside || BlockColumn >= BlockColumns) {
                    Part.Bits.Put(Codes.PaddingBlock.Bits, static_cast<int>(Codes.PaddingBlock.Length));
                    continue;
                }
                PutBlock(BlockAt(Rows + BlockSide * Down, BlockSide * BlockColumn), First, Predictor, Part);
            }
        }
        Part.Bits.Put(Codes.ChromaBlock.Bits, static_cast<int>(Codes.ChromaBlock.Length));
        Part.Bits.Put(Codes.ChromaBlock.Bits, static_cast<int>(Codes.ChromaBlock.Length));
    }
}

bool TBlockCoder::CodePart(int64_t First, int64_t Last, TRowSource Source, void* SourceContext, TCodedPart& Part)
{
    Part.Bits.Clear();
    Part.FirstDc = 0;
    Part.LastDc = 0;
    bool AtFirst = true;
    int Predictor = 0;
    const uint8_t* Rows[McuSide];
    for (int64_t Mcu = First; Mcu < Last;) {
        const int McuRow = static_cast<int>(Mcu / McuColumns);
        const int Column = static_cast<int>(Mcu % McuColumns);
        const int End = static_cast<int>(std::min<int64_t>(McuColumns, Column + (Last - Mcu)));
        if (!Source(SourceContext, McuRow, Rows))
            return false;
        CodeMcus(Rows, McuRow, Column, End, AtFirst, Predictor, Part);
        Mcu += End - Column;
    }
    Part.LastDc = Predictor;
    return true;
}

} // namespace Entropy
