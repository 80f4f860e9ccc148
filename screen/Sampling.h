#pragma once

#include "convert/Bitmap.h"

#include <QImage>
#include <QPointF>
#include <QSize>

// The one box filter the preview and the cell viewer draw pictures with:
// each drawn pixel is the mean of a grid of samples of the picture, channel
// by channel.

// Samples per axis a drawn pixel averages at most: enough to show the
// mosaic's cells without moiré, few enough to scale a 6000 x 6000 picture
// in milliseconds. The preview and the cell viewer go by it alike.
inline constexpr int MaxSamplesPerAxis = 4;

// A Width x Height RGB32 picture of Source stretched without keeping its
// proportions, its samples spread evenly over each pixel's share of Source.
// A bitmap held by its cells is scaled from them, to the same result.
QImage ScaleBitmap(const TBitmap& Source, int Width, int Height);

// The part of Grid's picture around Centre, Zoom screen pixels a picture
// pixel, as a Size RGB32 picture: a pixel averages the samples inside the
// picture; one with none there is Outside.
QImage RenderCells(const TCellGrid& Grid, QPointF Centre, double Zoom, QSize Size, QRgb Outside);
