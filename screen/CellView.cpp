/*
 * Shows a picture's cells with zoom, panning, a marked cell and reports of the cell under the
 * pointer. Everything drawn or hit-tested follows from two values: Middle, the picture point at
 * the view's centre, and Scale, the screen pixels to one picture pixel. Wheel, keys and drags
 * change these through SetZoom, Pan or ShowWhole, which ask for a repaint. Fitted records that the
 * whole picture is shown, so that a resize fits it again instead of keeping the zoom.
 */
#include "screen/CellView.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// How much one notch of the wheel, or one press of + or -, zooms.
constexpr double WheelStep = 1.25;
constexpr double WheelNotch = 120;
// How far an arrow key pans, in parts of the view's side.
constexpr double ArrowStep = 1.0 / 8;
// The fewest cells the view shows across its smaller side.
constexpr int FewestCellsAcross = 3;
// Screen pixels a cell needs before the grid is drawn, and that a marked
// cell is given at the least.
constexpr double GridFromCellPixels = 8;
constexpr double MarkedCellPixels = 24;
const QColor GridColor(128, 128, 128);
// The brand's red, as on the main window's frame.
const QColor MarkColor(200, 9, 9);
constexpr int MarkWidth = 2;
// The frame that shows the view has the keyboard's focus.
constexpr int FocusWidth = 2;
constexpr QRgb OutsideColor = 0xFFA0A0A0;

} // namespace

TCellView::TCellView(QWidget* Parent)
    : QWidget(Parent)
    , TControl(static_cast<QWidget&>(*this))
{
    // Without tracking, Qt sends moves only while a button is held, and hovering would go
    // unreported.
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent has to cover the whole view, even with no
    // picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

void TCellView::SetPicture(const TBitmap& Source)
{
    Picture = Source;
    Marked.reset();
    ShowWhole();
    // Forgetting the old cell lets the next pointer move report again, even at the same row and
    // column.
    Hover(std::nullopt);
}

void TCellView::ShowWhole()
{
    Fitted = true;
    Scale = LeastZoom();
    Middle = Cells() ? QPointF(Cells()->Width() / 2.0, Cells()->Height() / 2.0) : QPointF();
    update();
}

double TCellView::LeastZoom() const
{
    if (!Cells() || width() <= 0 || height() <= 0)
        return 1;
    // The tighter side decides: a 1000 by 500 picture in a 500 by 400 view gives min(0.5, 0.8) =
    // 0.5.
    return std::min(width() / static_cast<double>(Cells()->Width()), height() / static_cast<double>(Cells()->Height()));
}

double TCellView::MostZoom() const
{
    // A tiny picture may already be fitted at a larger scale than this limit. Taking the larger
    // value keeps the bounds in order, which std::clamp requires.
    return std::max(LeastZoom(), std::min(width(), height()) / static_cast<double>(FewestCellsAcross * CellSize));
}

QPointF TCellView::PictureAt(QPointF Point) const
{
    // In a view 400 wide with Middle.x 100 and Scale 2, screen x 300 is 100 + (300 - 200) / 2 =
    // 150 in the picture.
    return Middle + (Point - QPointF(width() / 2.0, height() / 2.0)) / Scale;
}

std::optional<TCellPosition> TCellView::CellAt(QPointF Point) const
{
    const QPointF At = PictureAt(Point);
    // Negative positions must be refused before the cast below, which cuts towards zero and would
    // put -0.5 in cell 0.
    if (!Cells() || At.x() < 0 || At.y() < 0 || At.x() >= Cells()->Width() || At.y() >= Cells()->Height())
        return std::nullopt;
    return TCellPosition { static_cast<int>(At.x()) / CellSize, static_cast<int>(At.y()) / CellSize };
}

void TCellView::MarkCell(TCellPosition Cell)
{
    Marked = Cell;
    Fitted = false;
    // Marking only zooms in as far as the cell needs; a closer zoom is kept, within the limits.
    Scale = std::clamp(std::max(Scale, MarkedCellPixels / CellSize), LeastZoom(), MostZoom());
    // The centre of the part of the cell inside the picture.
    if (Cells()) {
        const int Left = Cell.Column * CellSize;
        const int Top = Cell.Row * CellSize;
        Middle = QPointF((Left + std::min(Left + CellSize, Cells()->Width())) / 2.0,
            (Top + std::min(Top + CellSize, Cells()->Height())) / 2.0);
    }
    KeepInside();
    update();
}

void TCellView::SetZoom(double Value, QPointF Anchor)
{
    // The point under Anchor has to be read before Scale changes. With the view 400 wide, Middle.x
    // 100, Scale 2 and Anchor.x 300, it is 150; at Scale 4, Middle.x becomes 150 - 100 / 4 = 125,
    // which leaves 150 under the anchor.
    const QPointF Held = PictureAt(Anchor);
    Scale = std::clamp(Value, LeastZoom(), MostZoom());
    // Zooming out fully also centres the picture and makes it follow the view's size again.
    if (Scale <= LeastZoom()) {
        ShowWhole();
        return;
    }
    Fitted = false;
    Middle = Held - (Anchor - QPointF(width() / 2.0, height() / 2.0)) / Scale;
    KeepInside();
    update();
}

void TCellView::Pan(QPointF ScreenPixels)
{
    Middle += ScreenPixels / Scale;
    Fitted = false;
    KeepInside();
    update();
}

void TCellView::KeepInside()
{
    if (!Cells())
        return;
    // Only the centre is bounded, so an edge of the picture can be brought to the middle of the
    // view but no farther.
    Middle.setX(std::clamp(Middle.x(), 0.0, static_cast<double>(Cells()->Width())));
    Middle.setY(std::clamp(Middle.y(), 0.0, static_cast<double>(Cells()->Height())));
}

void TCellView::Hover(std::optional<TCellPosition> Cell)
{
    if (Cell == Hovered)
        return;
    // Stored before the handler runs, so a further call for the same cell from inside it returns
    // at once.
    Hovered = Cell;
    RunEventHandler([this, Cell] {
        if (OnHover)
            OnHover(Cell);
    });
}

void TCellView::paintEvent(QPaintEvent*)
{
    QPainter Painter(this);
    if (!Cells()) {
        Painter.fillRect(rect(), QColor(OutsideColor));
        PaintFocus(Painter);
        return;
    }
    Painter.drawImage(0, 0, RenderCells(*Cells(), Middle, Scale, size(), OutsideColor));
    if (Scale * CellSize >= GridFromCellPixels)
        PaintGrid(Painter, *Cells());
    // The mark goes over the grid lines, and the focus frame over everything.
    PaintMark(Painter);
    PaintFocus(Painter);
}

void TCellView::PaintFocus(QPainter& Painter) const
{
    if (!hasFocus())
        return;
    Painter.setPen(QPen(palette().color(QPalette::Highlight), FocusWidth));
    Painter.setBrush(Qt::NoBrush);
    // A pen is centred on its line. Moving the line in by half the width, 1 pixel, keeps the
    // 2-pixel frame wholly inside the view.
    Painter.drawRect(QRectF(rect()).adjusted(FocusWidth / 2.0, FocusWidth / 2.0, -FocusWidth / 2.0, -FocusWidth / 2.0));
}

void TCellView::focusInEvent(QFocusEvent* Event)
{
    QWidget::focusInEvent(Event);
    update();
}

void TCellView::focusOutEvent(QFocusEvent* Event)
{
    QWidget::focusOutEvent(Event);
    update();
}

void TCellView::PaintGrid(QPainter& Painter, const TCellGrid& Grid) const
{
    const QPointF First = PictureAt(QPointF(0, 0));
    const QPointF Last = PictureAt(QPointF(width(), height()));
    // These two undo PictureAt, from picture to screen.
    const auto ScreenX = [&](double X) { return (X - Middle.x()) * Scale + width() / 2.0; };
    const auto ScreenY = [&](double Y) { return (Y - Middle.y()) * Scale + height() / 2.0; };
    const double Top = ScreenY(0);
    const double Bottom = ScreenY(Grid.Height());
    const double Left = ScreenX(0);
    const double Right = ScreenX(Grid.Width());
    // Width 0 is Qt's cosmetic pen, one pixel wide at any zoom.
    Painter.setPen(QPen(GridColor, 0));
    const int FirstColumn = std::max(0, static_cast<int>(First.x() / CellSize));
    // Lines number one more than cells, so the loop may reach Columns() itself, the right border.
    // The extra 1 adds the line that closes the last column in sight.
    const int LastColumn = std::min(Grid.Columns(), static_cast<int>(Last.x() / CellSize) + 1);
    for (int Column = FirstColumn; Column <= LastColumn; ++Column) {
        // The last column may be cut off by the picture's edge, so its closing line is drawn at
        // that edge.
        const double X = ScreenX(std::min(Column * CellSize, Grid.Width()));
        Painter.drawLine(QPointF(X, Top), QPointF(X, Bottom));
    }
    const int FirstRow = std::max(0, static_cast<int>(First.y() / CellSize));
    const int LastRow = std::min(Grid.Rows(), static_cast<int>(Last.y() / CellSize) + 1);
    for (int Row = FirstRow; Row <= LastRow; ++Row) {
        const double Y = ScreenY(std::min(Row * CellSize, Grid.Height()));
        Painter.drawLine(QPointF(Left, Y), QPointF(Right, Y));
    }
}

// The part of the marked cell inside the picture, framed.
void TCellView::PaintMark(QPainter& Painter) const
{
    if (!Marked || !Cells())
        return;
    const double Left = Marked->Column * CellSize;
    const double Top = Marked->Row * CellSize;
    const double Right = std::min<double>(Left + CellSize, Cells()->Width());
    const double Bottom = std::min<double>(Top + CellSize, Cells()->Height());
    const QPointF Origin(width() / 2.0, height() / 2.0);
    const QRectF Frame(
        (QPointF(Left, Top) - Middle) * Scale + Origin, (QPointF(Right, Bottom) - Middle) * Scale + Origin);
    Painter.setPen(QPen(MarkColor, MarkWidth));
    Painter.setBrush(Qt::NoBrush);
    // Grown by half the pen's width, the frame lies around the cell and leaves its tone uncovered.
    Painter.drawRect(Frame.adjusted(-MarkWidth / 2.0, -MarkWidth / 2.0, MarkWidth / 2.0, MarkWidth / 2.0));
}

void TCellView::wheelEvent(QWheelEvent* Event)
{
    // Qt reports 120 for a notch of an ordinary wheel, and finer devices send less: 240 zooms by
    // 1.25 squared, 1.5625, and 60 by its square root, about 1.118.
    const double Notches = Event->angleDelta().y() / WheelNotch;
    if (Notches != 0 && Cells())
        SetZoom(Scale * std::pow(WheelStep, Notches), Event->position());
    Hover(CellAt(Event->position()));
    Event->accept();
}

void TCellView::keyPressEvent(QKeyEvent* Event)
{
    const QPointF Centre(width() / 2.0, height() / 2.0);
    const double Step = ArrowStep * std::min(width(), height());
    switch (Event->key()) {
    case Qt::Key_Plus:
    // Plus shares its key with = on many keyboards, so zooming in needs no Shift there.
    case Qt::Key_Equal:
        SetZoom(Scale * WheelStep, Centre);
        break;
    case Qt::Key_Minus:
        SetZoom(Scale / WheelStep, Centre);
        break;
    case Qt::Key_Left:
        Pan(QPointF(-Step, 0));
        break;
    case Qt::Key_Right:
        Pan(QPointF(Step, 0));
        break;
    case Qt::Key_Up:
        Pan(QPointF(0, -Step));
        break;
    case Qt::Key_Down:
        Pan(QPointF(0, Step));
        break;
    case Qt::Key_Home:
        ShowWhole();
        break;
    default:
        // Keys not used here go to the base class, which leaves them to the parent widget.
        QWidget::keyPressEvent(Event);
        return;
    }
    HoverAtPointer();
    Event->accept();
}

// The picture moved under a pointer that stayed.
void TCellView::HoverAtPointer()
{
    if (underMouse())
        Hover(CellAt(mapFromGlobal(QCursor::pos())));
}

void TCellView::mousePressEvent(QMouseEvent* Event)
{
    if (Event->button() == Qt::LeftButton) {
        DragFrom = Event->position();
        setCursor(Qt::ClosedHandCursor);
    }
    QWidget::mousePressEvent(Event);
}

void TCellView::mouseMoveEvent(QMouseEvent* Event)
{
    if (DragFrom && (Event->buttons() & Qt::LeftButton)) {
        const QPointF Moved = Event->position() - *DragFrom;
        // Each move is measured from the one before, since Pan adds to Middle.
        DragFrom = Event->position();
        // Negated because Pan moves the view: dragging right by 50 pixels at Scale 2 takes Middle
        // 25 to the left, and the picture follows the pointer.
        Pan(-Moved);
    }
    Hover(CellAt(Event->position()));
}

void TCellView::mouseReleaseEvent(QMouseEvent* Event)
{
    if (Event->button() == Qt::LeftButton) {
        DragFrom.reset();
        unsetCursor();
    }
    QWidget::mouseReleaseEvent(Event);
}

void TCellView::leaveEvent(QEvent* Event)
{
    Hover(std::nullopt);
    QWidget::leaveEvent(Event);
}

void TCellView::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    // Both limits depend on the view's size, so a zoom the user chose may now lie outside them. A
    // fitted picture needs no new Middle, as every pan, mark or closer zoom clears Fitted.
    Scale = Fitted ? LeastZoom() : std::clamp(Scale, LeastZoom(), MostZoom());
    KeepInside();
}
