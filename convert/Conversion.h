#pragma once

#include "convert/Bitmap.h"
// The picture size for a file and its limit belong to the conversion's face.
#include "convert/PictureSize.h"
#include "platform/Parallel.h"

#include <cstdint>

class TFileStream;

// Makes every pixel of one row pure black (channel mean at most
// ThresholdLevel) or pure white.
void BinarizePixels(uint8_t* Row, int Width);

// The cell majority over the whole bitmap.
void QuantizeCells(TBitmap& Bitmap);

// Packs the stream's bytes, three to a pixel, into a new nearly square bitmap
// and binarizes each row as it is filled. The whole file is read, from its
// first byte to the size it had when it was opened, whatever the stream's
// position.
// Throws EFOpenError when the file is too large, EOutOfMemory when the
// bitmap cannot be held, EReadError when reading fails.
TBitmap BuildBitmapFromFile(TFileStream& Stream);

// BuildBitmapFromFile followed by QuantizeCells, in one pass, giving the
// bitmap held by its cells (TBitmap::AssignCells): each band of cells is
// decided from the file's bytes and its counts kept, in memory of a byte a
// cell. The same pixels, row padding included, and the same errors. Reads on
// up to Threads threads; 0 for as many as a picture held in memory gets
// (HeldPictureThreads).
TBitmap BuildMosaicFromFile(TFileStream& Stream, int Threads = 0);
