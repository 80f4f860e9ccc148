#pragma once

// Rows of a 24-bit bitmap seen as gray. Internal to the JPEG graphic.

#include <cstddef>
#include <cstdint>

// True when every pixel of a row has its three bytes equal, so that its luma
// is its first byte and its chroma is constant.
bool RowIsGray(const uint8_t* Line, size_t RowBytes);

// Copies the first byte of each of Width three-byte pixels into Luma.
void TakeFirstBytes(const uint8_t* __restrict Pixels, int Width, uint8_t* __restrict Luma);
