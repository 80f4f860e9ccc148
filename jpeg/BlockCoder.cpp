#include "jpeg/internal/BlockCoder.h"

#include "jpeg/internal/LibjpegProbe.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Entropy {

namespace {

constexpr int BlockSide = 8;
// The bits of a block's AC codes kept in its head: 64 less the longest DC
// difference code, 16 bits of code and 11 of value, rounded down.
constexpr int HeadBits = 36;
static_assert(McuSide == 2 * BlockSide, "an MCU holds 2 x 2 luma blocks");
// The slots of the table of probed two-tone blocks each coder keeps.
constexpr size_t ProbedSlots = 4096;
// The MCUs of a picture below which making the table of whole MCUs (about
// half a millisecond, once a process) costs more than it saves.
constexpr int64_t McusWorthTheTable = 64;

// Count (0 to 64) bits of Bits from bit Position on, the last the least
// significant.
uint64_t BitsAt(const TBitString& Bits, size_t Position, int Count)
{
    if (Count == 0)
        return 0;
    const std::span<const uint64_t> Words = Bits.FullWords();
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

size_t SlotOf(uint64_t Key, size_t Slots)
{
    return static_cast<size_t>((Key * 0x9E3779B97F4A7C15ULL) >> 40) & (Slots - 1);
}

} // namespace

void CodeBlock(const int16_t* Coefficients, const THuffmanCodes& Ac, TBitString& Scratch, TCodedBlock& Block)
{
    Scratch.Clear();
    PutAcCoefficients(Coefficients, Ac, Scratch);
    Block.Dc = Coefficients[0];
    const size_t Total = Scratch.Size();
    const int Head = static_cast<int>(std::min<size_t>(Total, HeadBits));
    Block.Head = { BitsAt(Scratch, 0, Head), static_cast<uint32_t>(Head) };
    Block.Rest.clear();
    for (size_t Position = static_cast<size_t>(Head); Position < Total; Position += 64) {
        const int Count = static_cast<int>(std::min<size_t>(64, Total - Position));
        Block.Rest.push_back({ BitsAt(Scratch, Position, Count), static_cast<uint32_t>(Count) });
    }
}

TBlockTable::TBlockTable(size_t TwoToneSlots)
    : Slots(TwoToneSlots)
    , Keys(TwoToneSlots)
    , EntryOf(TwoToneSlots, -1)
{
    std::fill(std::begin(UniformEntry), std::end(UniformEntry), -1);
    Entries.reserve(Slots / 2 + 256);
}

void TBlockTable::AllowMcus(TMcuMaker Make, const TPictureCodes& Codes)
{
    McuMaker = Make;
    McuCodes = &Codes;
}

const TMcuTable* TBlockTable::Mcus() const
{
    std::call_once(McusMade, [this] {
        try {
            if (McuMaker)
                WholeMcus = McuMaker(*this, *McuCodes);
        } catch (const std::bad_alloc&) {
            // The coders go by the blocks.
        }
    });
    return WholeMcus.get();
}

const TCodedBlock* TBlockTable::Find(TSampleBlock Kind, uint64_t Key) const
{
    if (Kind == TSampleBlock::Uniform) {
        const int32_t Entry = UniformEntry[Key & 255];
        return Entry < 0 ? nullptr : &Entries[static_cast<size_t>(Entry)];
    }
    if (Kind != TSampleBlock::TwoTone)
        return nullptr;
    for (size_t Slot = SlotOf(Key, Slots); EntryOf[Slot] >= 0; Slot = (Slot + 1) & (Slots - 1))
        if (Keys[Slot] == Key)
            return &Entries[static_cast<size_t>(EntryOf[Slot])];
    return nullptr;
}

const TCodedBlock* TBlockTable::Keep(TSampleBlock Kind, uint64_t Key, TCodedBlock& Block)
{
    if (const TCodedBlock* Kept = Find(Kind, Key))
        return Kept;
    const auto Entry = static_cast<int32_t>(Entries.size());
    if (Kind == TSampleBlock::Uniform) {
        UniformEntry[Key & 255] = Entry;
    } else if (Kind == TSampleBlock::TwoTone && TwoTones < Slots / 2) {
        size_t Slot = SlotOf(Key, Slots);
        while (EntryOf[Slot] >= 0)
            Slot = (Slot + 1) & (Slots - 1);
        Keys[Slot] = Key;
        EntryOf[Slot] = Entry;
        ++TwoTones;
    } else {
        return nullptr;
    }
    Entries.push_back(std::move(Block));
    return &Entries.back();
}

// The blocks of an MCU row that were neither known nor probed before.
struct TBlockCoder::TMissing {
    std::vector<uint8_t> Samples;
    std::vector<int16_t> Coefficients;
    // Where each goes in Found, and its key.
    std::vector<size_t> At;
    std::vector<TSampleBlock> Kinds;
    std::vector<uint64_t> Keys;

    void Clear()
    {
        Samples.clear();
        At.clear();
        Kinds.clear();
        Keys.clear();
    }
};

TBlockCoder::TBlockCoder(
    const TPictureCodes& PictureCodes, const TBlockTable& KnownBlocks, int ProbeQuality, int Width, int Height)
    : Codes(PictureCodes)
    , Known(KnownBlocks)
    , Quality(ProbeQuality)
    , BlockColumns((Width + BlockSide - 1) / BlockSide)
    , BlockRows((Height + BlockSide - 1) / BlockSide)
    , McuColumns(McusAlong(Width))
    , McuRows(McusAlong(Height))
    , WholeMcus(McuCount() >= McusWorthTheTable ? KnownBlocks.Mcus() : nullptr)
{
    Found.reserve(static_cast<size_t>(4 * McuColumns));
}

TBlockCoder::~TBlockCoder() = default;

void TBlockCoder::Look(const uint8_t* const* Rows, int Column)
{
    uint64_t Key = 0;
    const TSampleBlock Kind = KeyOfBlock(Rows, static_cast<size_t>(Column), Key);
    if (Kind != TSampleBlock::Other && Kind == RecentKind && Key == RecentKey) {
        Found.push_back(Recent);
        return;
    }
    const TCodedBlock* Block = Known.Find(Kind, Key);
    if (!Block && Probed)
        Block = Probed->Find(Kind, Key);
    if (Block) {
        RecentKind = Kind;
        RecentKey = Key;
        Recent = Block;
        Found.push_back(Block);
        return;
    }
    if (!Missing)
        Missing = std::make_unique<TMissing>();
    Missing->At.push_back(Found.size());
    Missing->Kinds.push_back(Kind);
    Missing->Keys.push_back(Key);
    for (int Row = 0; Row < BlockSide; ++Row)
        Missing->Samples.insert(Missing->Samples.end(), Rows[Row] + Column, Rows[Row] + Column + BlockSide);
    Found.push_back(nullptr);
}

// Has libjpeg compute the missing blocks at once and codes them.
int TBlockCoder::ProbeMissing()
{
    TMissing& Blocks = *Missing;
    const size_t Count = Blocks.At.size();
    Blocks.Coefficients.resize(BlockSize * Count);
    if (const int Code = ProbeBlocks(Quality, Blocks.Samples.data(), Count, Blocks.Coefficients.data(), nullptr))
        return Code;
    Passing.clear();
    Passing.reserve(Count);
    for (size_t Index = 0; Index < Count; ++Index) {
        TCodedBlock Block;
        CodeBlock(&Blocks.Coefficients[BlockSize * Index], Codes.Luma.Ac, Scratch, Block);
        const TCodedBlock* Kept = nullptr;
        if (Blocks.Kinds[Index] == TSampleBlock::TwoTone) {
            if (!Probed)
                Probed = std::make_unique<TBlockTable>(ProbedSlots);
            Kept = Probed->Keep(Blocks.Kinds[Index], Blocks.Keys[Index], Block);
        }
        if (!Kept) {
            Passing.push_back(std::move(Block));
            Kept = &Passing.back();
        }
        Found[Blocks.At[Index]] = Kept;
    }
    Blocks.Clear();
    return 0;
}

// Finds the coded luma blocks of MCUs FirstColumn to EndColumn - 1 of one MCU
// row, in coding order; 0 or libjpeg's message code.
int TBlockCoder::FindBlocks(const uint8_t* const* Rows, int McuRow, int FirstColumn, int EndColumn)
{
    Found.clear();
    for (int Column = FirstColumn; Column < EndColumn; ++Column)
        for (int Down = 0; Down < 2 && 2 * McuRow + Down < BlockRows; ++Down)
            for (int Across = 0; Across < 2 && 2 * Column + Across < BlockColumns; ++Across)
                Look(Rows + BlockSide * Down, BlockSide * (2 * Column + Across));
    return Missing && !Missing->At.empty() ? ProbeMissing() : 0;
}

void PutBlock(const TCodedBlock& Block, const TComponentCodes& Luma, bool& First, int& Predictor, TCodedPart& Part)
{
    if (First) {
        Part.FirstDc = Block.Dc;
        First = false;
        Part.Bits.Put(Block.Head.Bits, static_cast<int>(Block.Head.Length));
    } else {
        const TCodeWord& Difference = Luma.DcDifference(Block.Dc - Predictor);
        Part.Bits.Put((uint64_t { Difference.Bits } << Block.Head.Length) | Block.Head.Bits,
            static_cast<int>(Difference.Length + Block.Head.Length));
    }
    Predictor = Block.Dc;
    for (const TBitRun& Piece : Block.Rest)
        Part.Bits.Put(Piece.Bits, static_cast<int>(Piece.Length));
}

// Codes MCUs FirstColumn to EndColumn - 1 of one MCU row from the blocks
// Next points to in Found: four luma blocks in raster order, then Cb and Cr
// (T.81 A.2.3). Blocks past the picture's last block row or column are the
// encoder's padding: no AC, the DC of the block coded before.
void TBlockCoder::CodeMcus(int McuRow, int FirstColumn, int EndColumn, const TCodedBlock* const*& Next, bool& First,
    int& Predictor, TCodedPart& Part)
{
    for (int Column = FirstColumn; Column < EndColumn; ++Column) {
        for (int Down = 0; Down < 2; ++Down) {
            const bool RowInside = 2 * McuRow + Down < BlockRows;
            for (int Across = 0; Across < 2; ++Across) {
                if (!RowInside || 2 * Column + Across >= BlockColumns)
                    Part.Bits.Put(Codes.PaddingBlock.Bits, static_cast<int>(Codes.PaddingBlock.Length));
                else
                    PutBlock(**Next++, Codes.Luma, First, Predictor, Part);
            }
        }
        Part.Bits.Put(Codes.ChromaBlocks.Bits, static_cast<int>(Codes.ChromaBlocks.Length));
    }
}

// Looks each MCU of the row up in the table of a mosaic's whole MCUs, where
// the row's runs of equal rows allow it; notes in Lookups what was found
// (nullptr for none) and returns the range of columns left for the blocks.
std::pair<int, int> TBlockCoder::LookUpMcus(const uint8_t* const* Rows, int McuRow, int FirstColumn, int EndColumn)
{
    Lookups.assign(static_cast<size_t>(EndColumn - FirstColumn), nullptr);
    if (!WholeMcus || 2 * McuRow + 1 >= BlockRows || !RunsOf(Rows, Runs))
        return { FirstColumn, EndColumn };
    int Low = EndColumn;
    int High = FirstColumn;
    const TCodedMcu* Last = nullptr;
    uint64_t LastKey = 0;
    for (int Column = FirstColumn; Column < EndColumn; ++Column) {
        const TCodedMcu*& Mcu = Lookups[static_cast<size_t>(Column - FirstColumn)];
        uint64_t Key = 0;
        if (2 * Column + 1 < BlockColumns && KeyOfMcu(Runs, static_cast<size_t>(McuSide) * Column, Key)) {
            Mcu = Last && Key == LastKey ? Last : WholeMcus->Find(Runs.Starts, Key);
            Last = Mcu;
            LastKey = Key;
        }
        if (!Mcu) {
            Low = std::min(Low, Column);
            High = Column + 1;
        }
    }
    return { Low, High };
}

// Codes MCUs FirstColumn to EndColumn - 1 of one MCU row; 0 or libjpeg's
// message code.
int TBlockCoder::CodeRow(const uint8_t* const* Rows, int McuRow, int FirstColumn, int EndColumn, bool& First,
    int& Predictor, TCodedPart& Part)
{
    const auto [Low, High] = LookUpMcus(Rows, McuRow, FirstColumn, EndColumn);
    if (Low < High)
        if (const int Code = FindBlocks(Rows, McuRow, Low, High))
            return Code;
    const TCodedBlock* const* Next = Found.data();
    for (int Column = FirstColumn; Column < EndColumn; ++Column) {
        const TCodedMcu* Mcu = Lookups[static_cast<size_t>(Column - FirstColumn)];
        if (!Mcu) {
            CodeMcus(McuRow, Column, Column + 1, Next, First, Predictor, Part);
            continue;
        }
        WholeMcus->Put(*Mcu, Codes.Luma, First, Part.FirstDc, Predictor, Part.Bits);
        // The block coder looked at every MCU from Low to High: skip its four.
        if (Column >= Low && Column < High)
            Next += 4;
    }
    return 0;
}

int TBlockCoder::CodePart(int64_t First, int64_t Last, TRowSource Source, void* SourceContext, TCodedPart& Part)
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
            return FaultCode(TFault::Read);
        if (const int Code = CodeRow(Rows, McuRow, Column, End, AtFirst, Predictor, Part))
            return Code;
        Mcu += End - Column;
    }
    Part.LastDc = Predictor;
    return 0;
}

} // namespace Entropy
