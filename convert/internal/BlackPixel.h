#pragma once

// The rule of a black pixel in the one form every kernel of the band work
// compares against, plain and vector alike. Not for other layers.

#include "convert/Bitmap.h"

// The largest byte sum of a pixel that is black: a channel mean of at most
// ThresholdLevel, rounded down.
inline constexpr unsigned BlackSumLimit = 3 * ThresholdLevel + 2;
static_assert(BlackSumLimit / 3 == ThresholdLevel && (BlackSumLimit + 1) / 3 > ThresholdLevel);
