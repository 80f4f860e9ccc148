#pragma once

// Codes parts of the MCU sequence of a gray picture: 2 x 2 luma blocks and
// one block of each chroma component, the chroma constant mid-gray, per MCU
// (T.81 A.2.3). Each distinct two-tone or uniform luma block is transformed
// and coded once; afterwards coding it is a copy of its AC bits and its DC
// difference. Internal to the JPEG layer.

#include "EntropyCoder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Entropy {

// Computes the quantized coefficients, in natural order, of the 8 x 8 luma
// block whose rows are Rows[0..7] from byte Column on.
using TForwardTransform = void (*)(void* Context, const uint8_t* const* Rows, int Column, int16_t* Coefficients);

// The codes of a picture's components.
struct TPictureCodes {
    TComponentCodes Luma;
    TComponentCodes Chroma;
    // A luma block made up past the edge (DC as the block before it, no AC)
    // and a chroma block of mid-gray (DC 0 as every block before it, no AC).
    TCodeWord PaddingBlock;
    TCodeWord ChromaBlock;
    void Prepare();
};

// Gives the 16 rows of MCU row McuRow (see TMcuRowSupplier); false abandons.
using TRowSource = bool (*)(void* Context, int McuRow, const uint8_t** Rows);

class TBlockCoder {
public:
    TBlockCoder(const TPictureCodes& Codes, int Width, int Height, TForwardTransform Transform, void* Context);
    ~TBlockCoder();
    TBlockCoder(const TBlockCoder&) = delete;
    TBlockCoder& operator=(const TBlockCoder&) = delete;

    int64_t McuCount() const { return static_cast<int64_t>(McuColumns) * McuRows; }
    int McuColumnCount() const { return McuColumns; }

    // Codes MCUs First to Last - 1 into Part; false when Rows abandoned.
    bool CodePart(int64_t First, int64_t Last, TRowSource Rows, void* RowsContext, TCodedPart& Part);

private:
    struct TCache;
    struct TEntry;
    const TEntry& BlockAt(const uint8_t* const* Rows, int Column);
    const TEntry& Transformed(const uint8_t* const* Rows, int Column, TEntry& Into);
    void PutBlock(const TEntry& Block, bool& First, int& Predictor, TCodedPart& Part);
    void CodeMcus(const uint8_t* const* Rows, int McuRow, int FirstColumn, int EndColumn, bool& First, int& Predictor,
        TCodedPart& Part);

    const TPictureCodes& Codes;
    const int BlockColumns;
    const int BlockRows;
    const int McuColumns;
    const int McuRows;
    TForwardTransform Transform;
    void* TransformContext;
    std::unique_ptr<TCache> Cache;
};

} // namespace Entropy
