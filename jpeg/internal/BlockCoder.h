#pragma once

// Codes parts of the MCU sequence of a gray picture: 2 x 2 luma blocks and
// one block of each chroma component, the chroma constant mid-gray, per MCU
// (T.81 A.2.3). A block is coded from its quantized coefficients, which
// libjpeg computed for a probe picture that held the same samples: the
// blocks every mosaic is made of once per process, any other block when it
// is met. Coding a block again is a copy of its AC bits after its DC
// difference. Internal to the JPEG layer.

#include "jpeg/internal/BlockKey.h"
#include "jpeg/internal/EntropyCoder.h"
#include "jpeg/internal/McuTable.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Entropy {

// A luma block coded: its DC and its AC codes, the first bits (few enough
// that the longest DC difference code fits before them in one run of 64)
// apart from the rest.
struct TCodedBlock {
    int Dc = 0;
    TBitRun Head;
    std::vector<TBitRun> Rest;
};

// Codes the block of quantized Coefficients, in natural order, into Block.
void CodeBlock(const int16_t* Coefficients, const THuffmanCodes& Ac, TBitString& Scratch, TCodedBlock& Block);

// Coded blocks keyed as KeyOfBlock keys them: every uniform value, and up to
// half of TwoToneSlots two-tone blocks.
class TBlockTable {
public:
    explicit TBlockTable(size_t TwoToneSlots);
    const TCodedBlock* Find(TSampleBlock Kind, uint64_t Key) const;
    // Keeps Block under its key, moving it in; returns the block kept there,
    // or nullptr when the table has no room, Block left as it was.
    const TCodedBlock* Keep(TSampleBlock Kind, uint64_t Key, TCodedBlock& Block);
    // The whole MCUs that the coders look up before the blocks: made by
    // Make from this table and Codes on the first call, as they take longer
    // to make than a small picture takes to code; nullptr without Make or
    // the memory.
    using TMcuMaker = std::unique_ptr<TMcuTable> (*)(const TBlockTable& Blocks, const TPictureCodes& Codes);
    void AllowMcus(TMcuMaker Make, const TPictureCodes& Codes);
    const TMcuTable* Mcus() const;

private:
    const size_t Slots;
    std::vector<uint64_t> Keys;
    std::vector<int32_t> EntryOf;
    size_t TwoTones = 0;
    int32_t UniformEntry[256];
    // Reserved whole, so that no entry moves.
    std::vector<TCodedBlock> Entries;
    TMcuMaker McuMaker = nullptr;
    const TPictureCodes* McuCodes = nullptr;
    mutable std::once_flag McusMade;
    mutable std::unique_ptr<TMcuTable> WholeMcus;
};

// Appends Block to Part after its DC difference from Predictor, or with
// none when First (then First becomes false and Part's FirstDc is set);
// Predictor becomes the block's DC.
void PutBlock(const TCodedBlock& Block, const TComponentCodes& Luma, bool& First, int& Predictor, TCodedPart& Part);

// Gives the 16 rows of MCU row McuRow (see TMcuRowSupplier); false abandons.
using TRowSource = bool (*)(void* Context, int McuRow, const uint8_t** Rows);

class TBlockCoder {
public:
    // Known holds the blocks of a mosaic; other blocks are found by probing
    // libjpeg at Quality.
    TBlockCoder(const TPictureCodes& Codes, const TBlockTable& Known, int Quality, int Width, int Height);
    ~TBlockCoder();
    TBlockCoder(const TBlockCoder&) = delete;
    TBlockCoder& operator=(const TBlockCoder&) = delete;

    int64_t McuCount() const { return static_cast<int64_t>(McuColumns) * McuRows; }
    int McuColumnCount() const { return McuColumns; }

    // Codes MCUs First to Last - 1 into Part; returns 0, or libjpeg's message
    // code when Rows abandoned or a probe failed.
    int CodePart(int64_t First, int64_t Last, TRowSource Rows, void* RowsContext, TCodedPart& Part);

private:
    struct TMissing;
    int FindBlocks(const uint8_t* const* Rows, int McuRow, int FirstColumn, int EndColumn);
    void Look(const uint8_t* const* Rows, int Column);
    int ProbeMissing();
    void CodeMcus(int McuRow, int FirstColumn, int EndColumn, const TCodedBlock* const*& Next, bool& First,
        int& Predictor, TCodedPart& Part);
    std::pair<int, int> LookUpMcus(const uint8_t* const* Rows, int McuRow, int FirstColumn, int EndColumn);
    int CodeRow(const uint8_t* const* Rows, int McuRow, int FirstColumn, int EndColumn, bool& First, int& Predictor,
        TCodedPart& Part);

    const TPictureCodes& Codes;
    const TBlockTable& Known;
    const int Quality;
    const int BlockColumns;
    const int BlockRows;
    const int McuColumns;
    const int McuRows;
    // The table of whole MCUs, for a picture large enough to be worth it.
    const TMcuTable* const WholeMcus;
    // The luma blocks inside the picture of the MCUs being coded, in coding
    // order.
    std::vector<const TCodedBlock*> Found;
    // The last block found, which its right neighbour often repeats.
    TSampleBlock RecentKind = TSampleBlock::Other;
    uint64_t RecentKey = 0;
    const TCodedBlock* Recent = nullptr;
    // Blocks not known, probed once for each MCU row: two-tone ones are kept
    // in Probed while it has room, the others only until the row is coded.
    std::unique_ptr<TMissing> Missing;
    std::unique_ptr<TBlockTable> Probed;
    std::vector<TCodedBlock> Passing;
    TBitString Scratch;
    // The runs of rows of the MCU row being coded, and its MCUs found whole.
    TMcuRuns Runs;
    std::vector<const TCodedMcu*> Lookups;
};

} // namespace Entropy
