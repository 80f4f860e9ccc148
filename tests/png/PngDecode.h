#pragma once

#include "TestSupport.h"

#include <string>
#include <vector>

namespace TestSupport {

// What a PNG file holds, as read without the encoder's help.
struct TDecoded {
    int Width = 0;
    int Height = 0;
    int BitDepth = 0;
    int ColourType = -1;
    int Interlace = -1;
    std::vector<std::string> Chunks;
    // One byte per pixel, 0 or 255, row after row.
    std::vector<uint8_t> Grey;
};

// The chunk names in file order and the header's fields, taken from the
// bytes as the PNG format lays them out; the pixels through libpng's reader.
// Fails the test when the file is no PNG libpng reads.
TDecoded DecodePng(const TBytes& File);

// One pixel per cell of a mosaic.
TModelPicture ModelCells(const TModelPicture& Mosaic);

// Checks a decoded 1-bit grey PNG against the expected picture, pixel for pixel.
void ExpectPicture(const TDecoded& Decoded, const TModelPicture& Expected);

} // namespace TestSupport
