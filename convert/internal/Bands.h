#pragma once

// The band kernels behind QuantizeCells and TBandReader. Not for other layers.

#include "convert/Bitmap.h"

#include <cstdint>

// Counts the black pixels of each cell of one band (the RowCount <= CellSize
// rows of one row of cells): Black[c] for cell column c, as DecideBand
// counts them.
void CountBandCells(const uint8_t* const* Rows, int RowCount, int Width, uint8_t* Counters, uint8_t* Black);

// Decides each cell of one band (the RowCount <= CellSize rows of one row of
// cells): Tones[c] becomes 0 (black) when more than CellBlackLimit pixels of
// cell column c are black, else 255 (white). The rows may hold the file's
// bytes or be binarized already, with the same answer; they are left as
// they are. Tones holds one entry per cell column, (Width + CellSize - 1) /
// CellSize; Counters is scratch space of Width bytes.
void DecideBand(const uint8_t* const* Rows, int RowCount, int Width, uint8_t* Counters, uint8_t* Tones);

// Paints each cell of one band of binarized rows wholly black or wholly
// white, as DecideBand decides it.
void QuantizeBand(uint8_t* const* Rows, int RowCount, int Width);
