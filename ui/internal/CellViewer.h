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
class TLabel;

// "Просмотр ячеек": the window's mosaic at any scale, with a line at its
// foot for the cell under the pointer (its place, the file's bytes it
// covers, its black pixels and its verdict) and a field that finds the cell
// of a byte offset. It reads a copy of the picture that shares its cells,
// and changes nothing of the main window's.
class TCellViewer : public QWidget {
public:
    explicit TCellViewer(QWidget* Owner);

    // Shows Picture, the mosaic of a file of FileSize bytes, whole.
    void ShowPicture(const TBitmap& Picture, int64_t FileSize);

    // The line at the foot, for tests.
    std::string FootText() const;

    TCellView* View = nullptr;
    TEdit* OffsetEdit = nullptr;
    TLabel* Foot = nullptr;

private:
    void GoToOffset();
    void Describe(std::optional<TCellPosition> Cell);
    QString Description(TCellPosition Cell) const;

    TBitmap Picture;
    int64_t Size = 0;
    QString OffsetNote;
};

// A byte offset typed as a decimal number, or as 0x and a hexadecimal one,
// with spaces around it; none for anything else.
std::optional<int64_t> ParseOffset(std::string_view Text);
