#pragma once

// The tables the own coder codes a picture from, made and checked once per
// quality. Internal to the JPEG layer.

#include "jpeg/internal/BlockCoder.h"
#include "jpeg/internal/LibjpegProbe.h"

namespace Entropy {

struct TCoderTables {
    int Quality = 0;
    TStreamLayout Layout;
    // The blocks of every mosaic, coded.
    TBlockTable Known { 512 };
};

// The tables for Quality (1 to 100) once libjpeg's stream of a probe picture
// matched the own coder's; nullptr otherwise, Reason saying why (see
// ChooseJpegPath). Made on the first call for a quality.
const TCoderTables* CheckedCoderTables(int Quality, const char** Reason);

} // namespace Entropy
