#pragma once

#include "convert/Bitmap.h"
#include "convert/CellRanges.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TCellView;
class TEdit;
class TForm;
class TLabel;
class TWrappedLabel;

// "Просмотр ячеек": the window's mosaic at any scale, with a line at its
// foot for the cell under the pointer (its place, the file's bytes it
// covers, its black pixels and its verdict) and a field that finds the cell
// of a byte offset. It reads a copy of the picture that shares its cells,
// and changes nothing of the main window's. Its layout is drawn at the
// owner's design density and scaled as the owner is.
class TCellViewer : public QWidget {
public:
    explicit TCellViewer(TForm& Owner);

    // Shows Picture, the mosaic of a file of FileSize bytes, whole.
    void ShowPicture(const TBitmap& Picture, int64_t FileSize);

    // The line at the foot, for tests.
    std::string FootText() const;

    TCellView* View = nullptr;
    TLabel* OffsetLabel = nullptr;
    TEdit* OffsetEdit = nullptr;
    TWrappedLabel* Foot = nullptr;

private:
    void GoToOffset();
    void Describe(std::optional<TCellPosition> Cell);
    QString Description(TCellPosition Cell) const;
    void ExpectFootTexts();

    bool HasPicture = false;
    TBitmap Picture;
    int64_t Size = 0;
    // The offset that marked the marked cell, or why the last one typed
    // was refused.
    std::optional<int64_t> MarkedOffset;
    QString OffsetError;
};

// A byte offset typed as a decimal number, or as 0x and a hexadecimal one,
// with spaces around it; none for anything else. A number too large for 64
// bits is the largest offset, past the end of any file.
std::optional<int64_t> ParseOffset(std::string_view Text);
