#pragma once

#include "convert/Bitmap.h"
#include "convert/CellRanges.h"
#include "screen/Controls.h"
#include "screen/Sampling.h"

#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>

using TCellEvent = std::function<void(std::optional<TCellPosition> Cell)>;

// A mosaic at any scale, drawn from its cells: the wheel zooms about the
// pointer from the whole picture down to a few cells filling the view,
// dragging pans, and a thin grid marks the cells once they are large enough.
// From the keyboard, + and - zoom about the centre, the arrows pan and Home
// shows the whole picture. Zoomed all the way out, the picture is whole and
// centred. One cell may be marked. A frame shows when the view has the
// keyboard's focus.
class TCellView : public QWidget, public TControl {
public:
    explicit TCellView(QWidget* Parent);

    // Shows Picture whole (a copy that shares its cells); a picture of plain
    // rows shows as empty. Keeps nothing of the picture before.
    void SetPicture(const TBitmap& Picture);

    // Marks Cell, brings it to the centre and zooms in until the cells show
    // as squares of their own.
    void MarkCell(TCellPosition Cell);
    std::optional<TCellPosition> MarkedCell() const { return Marked; }

    // Shows the whole picture, centred.
    void ShowWhole();

    // Screen pixels per picture pixel, and the picture point at the view's
    // centre.
    double Zoom() const { return Scale; }
    QPointF Centre() const { return Middle; }
    double LeastZoom() const;
    double MostZoom() const;
    // The cell under a point of the view, if the picture has one there.
    std::optional<TCellPosition> CellAt(QPointF Point) const;

    // The cell under the pointer, or none, whenever that changes. Runs in
    // the guard.
    TCellEvent OnHover;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    const TCellGrid* Cells() const { return Picture.Cells(); }
    QPointF PictureAt(QPointF Point) const;
    void SetZoom(double Value, QPointF Anchor);
    void KeepInside();
    void Pan(QPointF ScreenPixels);
    void HoverAtPointer();
    void Hover(std::optional<TCellPosition> Cell);
    void PaintGrid(QPainter& Painter, const TCellGrid& Grid) const;
    void PaintMark(QPainter& Painter) const;
    void PaintFocus(QPainter& Painter) const;

    TBitmap Picture;
    double Scale = 1;
    QPointF Middle;
    bool Fitted = true;
    std::optional<TCellPosition> Marked;
    std::optional<TCellPosition> Hovered;
    std::optional<QPointF> DragFrom;
};
