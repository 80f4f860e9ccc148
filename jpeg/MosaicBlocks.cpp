#include "jpeg/internal/MosaicBlocks.h"

#include "convert/Bitmap.h"
#include "jpeg/internal/BlockKey.h"

#include <algorithm>
#include <numeric>

namespace Entropy {

namespace {

constexpr int BlockSide = 8;
// A block, and an MCU, starts a multiple of this many pixels into a cell.
constexpr int Step = std::gcd(BlockSide, CellSize);
static_assert(std::gcd(McuSide, CellSize) == Step, "MCUs start where blocks do");
// A mosaic's MCUs: (4 + 8 + 4 + 8 + 4)^2 places of 2 or 3 cells each way,
// 2960 patterns of cells, fewer where uniform ones coincide.
constexpr size_t McuSlots = 8192;

// The cells that Side pixels starting Offset pixels into a cell meet.
constexpr int CellsMet(int Offset, int Side) { return (Offset + Side - 1) / CellSize + 1; }

// Paints the Side x Side samples that start Down rows and Across columns into
// a cell, of the cells they meet, Along cells a row; bit c of Colours is set
// when cell c (row after row) is white.
void PaintMosaic(int Side, int Down, int Across, int Along, unsigned Colours, uint8_t* Samples)
{
    for (int Y = 0; Y < Side; ++Y)
        for (int X = 0; X < Side; ++X) {
            const int Which = (Down + Y) / CellSize * Along + (Across + X) / CellSize;
            Samples[Side * Y + X] = (Colours >> Which & 1) ? 255 : 0;
        }
}

// Where an MCU starts against the cells: the cell row of each of its rows
// and the cell column of each of its columns.
struct TMcuPlace {
    int CellRow[McuSide];
    int CellColumn[McuSide];
    int Along;
    int Cells;

    TMcuPlace(int Down, int Across)
        : Along(CellsMet(Across, McuSide))
        , Cells(CellsMet(Down, McuSide) * CellsMet(Across, McuSide))
    {
        for (int Pixel = 0; Pixel < McuSide; ++Pixel) {
            CellRow[Pixel] = (Down + Pixel) / CellSize;
            CellColumn[Pixel] = (Across + Pixel) / CellSize;
        }
    }
};

// Codes the MCU at Place of cells Colours (bit c set when cell c, row after
// row, is white) and keeps it in Mcus; false when Blocks lacks one of its
// blocks.
bool KeepMosaicMcu(const TBlockTable& Blocks, const TPictureCodes& Codes, const TMcuPlace& Place, unsigned Colours,
    TCodedPart& Coded, TMcuTable& Mcus)
{
    // One row a cell row, given by one pointer, as the bands of a mosaic are.
    uint8_t Lines[CellsMet(CellSize - Step, McuSide)][McuSide];
    const uint8_t* Rows[McuSide];
    for (int Y = 0; Y < McuSide; ++Y) {
        uint8_t* Line = Lines[Place.CellRow[Y]];
        Rows[Y] = Line;
        if (Y > 0 && Rows[Y - 1] == Line)
            continue;
        for (int X = 0; X < McuSide; ++X)
            Line[X] = (Colours >> (Place.CellRow[Y] * Place.Along + Place.CellColumn[X]) & 1) ? 255 : 0;
    }
    TMcuRuns Runs;
    uint64_t Key = 0;
    if (!RunsOf(Rows, Runs) || !KeyOfMcu(Runs, 0, Key))
        return false;
    Coded.Bits.Clear();
    bool First = true;
    int Predictor = 0;
    for (int Block = 0; Block < 4; ++Block) {
        uint64_t BlockKey = 0;
        const TSampleBlock Kind
            = KeyOfBlock(Rows + BlockSide * (Block / 2), static_cast<size_t>(BlockSide * (Block % 2)), BlockKey);
        const TCodedBlock* Found = Blocks.Find(Kind, BlockKey);
        if (!Found)
            return false;
        PutBlock(*Found, Codes.Luma, First, Predictor, Coded);
    }
    Coded.Bits.Put(Codes.ChromaBlocks.Bits, static_cast<int>(Codes.ChromaBlocks.Length));
    Mcus.Keep(Runs.Starts, Key, Coded.FirstDc, Predictor, Coded.Bits);
    return true;
}

} // namespace

std::vector<uint8_t> MosaicBlockSamples()
{
    std::vector<uint8_t> Samples;
    std::vector<uint64_t> Seen;
    uint8_t Block[BlockSize];
    const uint8_t* Rows[BlockSide];
    for (int Row = 0; Row < BlockSide; ++Row)
        Rows[Row] = Block + BlockSide * Row;
    // A block meets up to 2 x 2 cells, each black or white.
    static_assert(CellsMet(CellSize - Step, BlockSide) <= 2, "a block meets two cells each way at most");
    for (int Down = 0; Down < CellSize; Down += Step)
        for (int Across = 0; Across < CellSize; Across += Step)
            for (unsigned Colours = 0; Colours < 16; ++Colours) {
                PaintMosaic(BlockSide, Down, Across, 2, Colours, Block);
                uint64_t Key = 0;
                KeyOfBlock(Rows, 0, Key);
                if (std::find(Seen.begin(), Seen.end(), Key) == Seen.end()) {
                    Seen.push_back(Key);
                    Samples.insert(Samples.end(), Block, Block + BlockSize);
                }
            }
    for (int Value = 1; Value < 255; ++Value)
        Samples.insert(Samples.end(), BlockSize, static_cast<uint8_t>(Value));
    return Samples;
}

std::unique_ptr<TMcuTable> MosaicMcus(const TBlockTable& Blocks, const TPictureCodes& Codes)
{
    auto Mcus = std::make_unique<TMcuTable>(McuSlots);
    TCodedPart Coded;
    for (int Down = 0; Down < CellSize; Down += Step)
        for (int Across = 0; Across < CellSize; Across += Step) {
            const TMcuPlace Place(Down, Across);
            for (unsigned Colours = 0; Colours < 1u << Place.Cells; ++Colours)
                KeepMosaicMcu(Blocks, Codes, Place, Colours, Coded, *Mcus);
        }
    Mcus->Seal();
    return Mcus;
}

} // namespace Entropy
