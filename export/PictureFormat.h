#pragma once

// The kinds of picture a conversion writes.
enum class TPictureFormat {
    // The JPEG of quality 30 the window saves.
    Jpeg,
    // The exact mosaic as a 1-bit grey PNG: every pixel of the picture,
    // CellSize x CellSize of them for a cell.
    Png,
    // The PNG with one pixel for each cell, edge cells included.
    PngCells,
    // The cell grid as a NumPy array (NpyExport.h).
    Npy,
};
