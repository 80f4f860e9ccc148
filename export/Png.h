#pragma once

// What the PNG exports share with their callers: the scale of the picture
// and libpng's error.

#include "platform/Errors.h"

// libpng reported an error; the message is the library's own.
class EPNG : public Exception {
    using Exception::Exception;
};

// "Cannot write PNG file "<full path>". <reason>", for FileErrorMessage.
inline constexpr const char* PngErrorFormat = "Cannot write PNG file \"%s\". %s";

// How many pixels of the PNG stand for one cell of the mosaic.
enum class TPngScale {
    // Every pixel of the picture, CellSize x CellSize of them for a cell.
    Pixels,
    // One pixel for each cell, edge cells included.
    Cells,
};
