#pragma once

// The vector kernels of the band work, used where the processor has the
// instructions. Each works on whole groups of pixels from the start of a row
// and returns how many pixels it did (0 without the instructions), leaving
// the rest to the plain code. Not for other layers.

#include <cstdint>

// BinarizePixels on groups of 16 pixels (SSSE3).
int BinarizePixelsVector(uint8_t* Row, int Width);

// Counters[x] goes up by one for each black pixel x of Row, on groups of 32
// pixels (AVX2).
int CountBlackPixelsVector(const uint8_t* Row, int Width, uint8_t* Counters);
