#pragma once

// The blocks and the whole MCUs every mosaic is made of: a picture of
// CellSize x CellSize cells of 0 or 255, cut into 8 x 8 blocks and 16 x 16
// MCUs. Internal to the JPEG layer.

#include "jpeg/internal/BlockCoder.h"
#include "jpeg/internal/McuTable.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Entropy {

// The samples, 64 a block, of every distinct block of a mosaic (with the
// picture's edges repeated into the blocks they cut), and of the uniform
// blocks of every other value.
std::vector<uint8_t> MosaicBlockSamples();

// Every MCU wholly inside a mosaic, in its every place against the cells,
// coded from Blocks (which holds MosaicBlockSamples' blocks coded). An MCU
// whose blocks Blocks lacks is left out.
std::unique_ptr<TMcuTable> MosaicMcus(const TBlockTable& Blocks, const TPictureCodes& Codes);

} // namespace Entropy
