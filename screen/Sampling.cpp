#include "screen/Sampling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Where the drawn pixels of one axis take their samples: Samples picture
// coordinates for each pixel in turn, -1 for one outside the picture.
struct TAxis {
    int Samples = 1;
    std::vector<int> At;
};

// Target pixels stretched over Source, each pixel's samples spread evenly
// over its share, as many as it covers (at most MaxSamplesPerAxis).
TAxis Stretched(int Source, int Target)
{
    TAxis Axis;
    Axis.Samples = std::clamp((Source + Target - 1) / Target, 1, MaxSamplesPerAxis);
    const int64_t Count = int64_t { Target } * Axis.Samples;
    Axis.At.resize(static_cast<size_t>(Count));
    for (int64_t Index = 0; Index < Count; ++Index)
        Axis.At[static_cast<size_t>(Index)] = static_cast<int>((2 * Index + 1) * Source / (2 * Count));
    return Axis;
}

// Count pixels around the picture coordinate Middle, Zoom pixels a picture
// pixel, in a picture of Limit pixels.
TAxis Zoomed(int Count, double Middle, double Zoom, int Limit)
{
    TAxis Axis;
    Axis.Samples = std::clamp(static_cast<int>(std::ceil(1 / Zoom)), 1, MaxSamplesPerAxis);
    Axis.At.resize(static_cast<size_t>(Count) * static_cast<size_t>(Axis.Samples));
    for (int Pixel = 0; Pixel < Count; ++Pixel)
        for (int Sample = 0; Sample < Axis.Samples; ++Sample) {
            const double At = Middle + (Pixel - Count / 2.0 + (Sample + 0.5) / Axis.Samples) / Zoom;
            Axis.At[static_cast<size_t>(Pixel * Axis.Samples + Sample)]
                = At >= 0 && At < Limit ? static_cast<int>(At) : -1;
        }
    return Axis;
}

struct TSum {
    unsigned Red = 0;
    unsigned Green = 0;
    unsigned Blue = 0;
};

// A picture of plain rows: three bytes a pixel, blue first.
struct TPixelRows {
    const TBitmap& Picture;
    const uint8_t* Row(int Y) const { return Picture.ScanLine(Y); }
    static int Column(int X) { return 3 * X; }
    static void Add(TSum& Sum, const uint8_t* Row, int Column)
    {
        Sum.Blue += Row[Column];
        Sum.Green += Row[Column + 1];
        Sum.Red += Row[Column + 2];
    }
};

// A picture held by its cells: each pixel the tone of its cell.
struct TCellRows {
    const TCellGrid& Grid;
    const uint8_t* Row(int Y) const { return Grid.RowCounts(Y / CellSize); }
    static int Column(int X) { return X / CellSize; }
    static void Add(TSum& Sum, const uint8_t* Counts, int Column)
    {
        const unsigned Tone = CellTone(Counts[Column]);
        Sum.Red += Tone;
        Sum.Green += Tone;
        Sum.Blue += Tone;
    }
};

// The mean of one drawn pixel's samples inside the picture, Outside when
// none is: Rows holds its rows (null outside), Columns its Samples columns.
template <class TRows> QRgb Mean(const std::vector<const uint8_t*>& Rows, const int* Columns, int Samples, QRgb Outside)
{
    TSum Sum;
    unsigned Inside = 0;
    for (const uint8_t* Row : Rows)
        for (int Sample = 0; Row && Sample < Samples; ++Sample)
            if (Columns[Sample] >= 0) {
                TRows::Add(Sum, Row, Columns[Sample]);
                ++Inside;
            }
    if (Inside == 0)
        return Outside;
    return qRgb(
        static_cast<int>(Sum.Red / Inside), static_cast<int>(Sum.Green / Inside), static_cast<int>(Sum.Blue / Inside));
}

template <class TRows> QImage BoxFilter(const TRows& Source, TAxis Across, const TAxis& Down, QRgb Outside)
{
    for (int& X : Across.At)
        X = X >= 0 ? Source.Column(X) : -1;
    const int Width = static_cast<int>(Across.At.size()) / Across.Samples;
    const int Height = static_cast<int>(Down.At.size()) / Down.Samples;
    QImage Target(Width, Height, QImage::Format_RGB32);
    // Short of memory, Qt gives a null picture rather than throw.
    if (Target.isNull())
        return Target;
    std::vector<const uint8_t*> Rows(static_cast<size_t>(Down.Samples));
    for (int Y = 0; Y < Height; ++Y) {
        for (int Sample = 0; Sample < Down.Samples; ++Sample) {
            const int At = Down.At[static_cast<size_t>(Y * Down.Samples + Sample)];
            Rows[static_cast<size_t>(Sample)] = At >= 0 ? Source.Row(At) : nullptr;
        }
        auto* Out = reinterpret_cast<QRgb*>(Target.scanLine(Y));
        for (int X = 0; X < Width; ++X)
            Out[X] = Mean<TRows>(Rows, &Across.At[static_cast<size_t>(X * Across.Samples)], Across.Samples, Outside);
    }
    return Target;
}

} // namespace

QImage ScaleBitmap(const TBitmap& Source, int Width, int Height)
{
    if (Source.Empty() || Width <= 0 || Height <= 0)
        return QImage();
    const TAxis Across = Stretched(Source.Width(), Width);
    const TAxis Down = Stretched(Source.Height(), Height);
    // Every sample lies inside, so no pixel is drawn as outside.
    constexpr QRgb Unused = 0;
    if (const TCellGrid* Cells = Source.Cells())
        return BoxFilter(TCellRows { *Cells }, Across, Down, Unused);
    return BoxFilter(TPixelRows { Source }, Across, Down, Unused);
}

QImage RenderCells(const TCellGrid& Grid, QPointF Centre, double Zoom, QSize Size, QRgb Outside)
{
    if (Size.isEmpty() || Zoom <= 0)
        return QImage(Size, QImage::Format_RGB32);
    return BoxFilter(TCellRows { Grid }, Zoomed(Size.width(), Centre.x(), Zoom, Grid.Width()),
        Zoomed(Size.height(), Centre.y(), Zoom, Grid.Height()), Outside);
}
