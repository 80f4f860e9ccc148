#include "convert/internal/Bands.h"

#include "convert/internal/BlackPixel.h"
#include "convert/internal/Simd.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Counters[x] goes up by one for each black pixel x of Row, from pixel First on.
void CountBlackPixelsPlain(const uint8_t* Row, int First, int Width, uint8_t* Counters)
{
    for (int X = First; X < Width; ++X) {
        const uint8_t* Pixel = Row + static_cast<size_t>(X) * 3;
        Counters[X] += unsigned { Pixel[0] } + Pixel[1] + Pixel[2] <= BlackSumLimit;
    }
}

void CountBlackPixels(const uint8_t* Row, int Width, uint8_t* Counters)
{
    // The vector routine runs first, as an argument, and its result is the pixel where the plain
    // loop takes over.
    CountBlackPixelsPlain(Row, CountBlackPixelsVector(Row, Width, Counters), Width, Counters);
}

} // namespace

void CountBandCells(const uint8_t* const* Rows, int RowCount, int Width, uint8_t* Counters, uint8_t* Black)
{
    std::memset(Counters, 0, static_cast<size_t>(Width));
    for (int Row = 0; Row < RowCount; ++Row)
        CountBlackPixels(Rows[Row], Width, Counters);
    int Left = 0;
    // Whole cells eight counters at a time: each counter is at most CellSize,
    // so the sums of a word's bytes never carry into the next byte.
    static_assert(CellSize >= 8 && 8 * CellSize < 256, "a cell's counters sum in a word's top byte");
    for (; Left + CellSize <= Width; Left += CellSize) {
        uint64_t Eight = 0;
        std::memcpy(&Eight, Counters + Left, sizeof Eight);
        unsigned Count = static_cast<unsigned>((Eight * 0x0101010101010101ULL) >> 56);
        for (int X = Left + 8; X < Left + CellSize; ++X)
            Count += Counters[X];
        Black[Left / CellSize] = static_cast<uint8_t>(Count);
    }
    if (Left < Width) {
        unsigned Count = 0;
        for (int X = Left; X < Width; ++X)
            Count += Counters[X];
        Black[Left / CellSize] = static_cast<uint8_t>(Count);
    }
}

void DecideBand(const uint8_t* const* Rows, int RowCount, int Width, uint8_t* Counters, uint8_t* Tones)
{
    // Tones holds the counts first; each is then replaced in place by its tone.
    CountBandCells(Rows, RowCount, Width, Counters, Tones);
    for (int Cell = 0; Cell < (Width + CellSize - 1) / CellSize; ++Cell)
        Tones[Cell] = CellTone(Tones[Cell]);
}

void QuantizeBand(uint8_t* const* Rows, int RowCount, int Width)
{
    // With a width of zero, Width - 1 below would wrap to a huge size.
    if (Width <= 0 || RowCount <= 0)
        return;
    std::vector<uint8_t> Tones(static_cast<size_t>(Width - 1) / CellSize + 1);
    std::vector<uint8_t> Counters(static_cast<size_t>(Width));
    DecideBand(Rows, RowCount, Width, Counters.data(), Tones.data());
    // Every row of a band is painted alike: one row is made, then copied.
    const size_t RowBytes = static_cast<size_t>(Width) * 3;
    std::vector<uint8_t> Painted(RowBytes);
    for (int Left = 0; Left < Width; Left += CellSize) {
        const int Right = std::min(Left + CellSize, Width);
        // The last cell is cut at the picture's edge: at width 25, cell 2 paints columns 20 to 24,
        // 15 bytes.
        std::memset(Painted.data() + static_cast<size_t>(Left) * 3, Tones[static_cast<size_t>(Left / CellSize)],
            static_cast<size_t>(Right - Left) * 3);
    }
    for (int Row = 0; Row < RowCount; ++Row)
        std::memcpy(Rows[Row], Painted.data(), RowBytes);
}
