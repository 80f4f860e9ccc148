/*
 * Makes repeatable luma pictures and provides the two callbacks through which an encoder reads
 * rows and delivers bytes. Both callbacks find their object through the untyped Context, which
 * must point to the type they cast it to.
 */
#include "LumaPictures.h"

#include "jpeg/LumaEncoder.h"

#include <algorithm>
#include <random>

namespace TestSupport {

TLumaPicture MakePicture(int Width, int Height, TContent Content, uint32_t Seed)
{
    std::mt19937 Generator(Seed);
    // Rounded up so that a cut cell at the edge counts: a width of 211 gives 22 columns, a height
    // of 97 gives 10 rows.
    const int CellColumns = (Width + 9) / 10;
    std::vector<uint8_t> Cells(static_cast<size_t>(CellColumns) * static_cast<size_t>((Height + 9) / 10));
    for (uint8_t& Cell : Cells)
        Cell = (Generator() & 1) ? 255 : 0;
    TLumaPicture Picture { Width, Height, LumaRowBytes(Width), {} };
    Picture.Pixels.resize(Picture.Stride * static_cast<size_t>(Height));
    for (int Y = 0; Y < Height; ++Y) {
        uint8_t* Row = Picture.Pixels.data() + Picture.Stride * static_cast<size_t>(Y);
        for (int X = 0; X < Width; ++X) {
            if (Content == TContent::Mosaic)
                Row[X] = Cells[static_cast<size_t>(Y / 10 * CellColumns + X / 10)];
            else if (Content == TContent::Noise)
                Row[X] = (Generator() & 1) ? 255 : 0;
            else
                Row[X] = static_cast<uint8_t>(Generator());
        }
        // Fills the row from Width to Stride with its last pixel; Width must be at least 1 for
        // that pixel to exist.
        std::fill(Row + Width, Row + Picture.Stride, Row[Width - 1]);
    }
    return Picture;
}

bool SupplyPicture(void* Context, int First, int Count, const uint8_t** Rows)
{
    const auto* Picture = static_cast<const TLumaPicture*>(Context);
    // The rows are handed out as pointers into the picture, not copied, so it must outlive their
    // use.
    for (int Row = 0; Row < Count; ++Row)
        Rows[Row] = Picture->Row(First + Row);
    return true;
}

bool AppendBytes(void* Context, const uint8_t* Bytes, size_t Count)
{
    auto* Output = static_cast<TBytes*>(Context);
    Output->insert(Output->end(), Bytes, Bytes + Count);
    return true;
}

} // namespace TestSupport
