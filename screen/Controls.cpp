/*
 * Turns the plain values that window code gives its controls, such as TColor, TRect, captions and
 * bitmaps, into Qt calls and painting. Each control is a Qt widget and a TControl at once, and
 * TControl works on that widget through a reference. Panels and images store what they are given
 * and ask for an update, so drawing happens later, in paintEvent. User input runs the other way:
 * Qt's signals and mouse events end in RunEventHandler, which gets OnClick, OnEnter or
 * OnDoubleClick. TImage draws through a pixmap cache that its setters and a resize mark stale.
 */
#include "screen/Controls.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QStyleOption>
#include <QStylePainter>

#include <algorithm>
#include <cstdint>

namespace {

constexpr TColor SystemColorFlag = 0xFF000000;

} // namespace

QColor ToQColor(TColor Color)
{
    // All eight high bits must be set. Of the system colours only the low byte is compared: 0x08
    // gives the palette's text colour, and every other one, clBtnFace included, gives the window
    // background.
    if ((Color & SystemColorFlag) == SystemColorFlag) {
        const QPalette Palette = QApplication::palette();
        return (Color & 0xFF) == (clWindowText & 0xFF) ? Palette.color(QPalette::WindowText)
                                                       : Palette.color(QPalette::Window);
    }
    // Red sits in the lowest byte, blue in the third: 0x00FF8000 gives red 0, green 128, blue 255.
    const auto Channel = [Color](int Shift) { return static_cast<int>((Color >> Shift) & 0xFF); };
    return QColor(Channel(0), Channel(8), Channel(16));
}

void TControl::SetBounds(const TRect& Bounds)
{
    Widget.setGeometry(Bounds.Left, Bounds.Top, Bounds.Width, Bounds.Height);
}

void TControl::SetCursor(TCursor Cursor)
{
    switch (Cursor) {
    case TCursor::crDefault:
        Widget.unsetCursor();
        break;
    case TCursor::crHandPoint:
        Widget.setCursor(Qt::PointingHandCursor);
        break;
    case TCursor::crHourGlass:
        Widget.setCursor(Qt::WaitCursor);
        break;
    }
}

void TControl::SetHint(const std::string& Text, bool ShowHint)
{
    Widget.setToolTip(ShowHint ? QString::fromStdString(Text) : QString());
}

void TControl::Click() { RunEventHandler(OnClick); }

// QWidget stands before TControl among the bases, so the widget is already built when TControl
// takes its reference. The other controls depend on the same order.
TPanel::TPanel(QWidget* Parent)
    : QWidget(Parent)
    , TControl(static_cast<QWidget&>(*this))
{
}

void TPanel::SetCaption(const std::string& Caption)
{
    Text = QString::fromStdString(Caption);
    update();
}

void TPanel::SetColor(TColor Value)
{
    Color = Value;
    update();
}

void TPanel::SetBevelOuter(TBevelCut Value)
{
    Bevel = Value;
    update();
}

void TPanel::paintEvent(QPaintEvent*)
{
    QPainter Painter(this);
    Painter.fillRect(rect(), ToQColor(Color));
    if (Bevel != TBevelCut::bvNone) {
        const QPalette& Colors = palette();
        const QColor Light = Colors.color(QPalette::Light);
        const QColor Dark = Colors.color(QPalette::Dark);
        const QColor TopLeft = Bevel == TBevelCut::bvRaised ? Light : Dark;
        const QColor BottomRight = Bevel == TBevelCut::bvRaised ? Dark : Light;
        // Pixels count from 0, so a panel 100 wide has its last column at 99; a line at width()
        // would fall outside and be clipped.
        const int Right = width() - 1;
        const int Bottom = height() - 1;
        Painter.setPen(TopLeft);
        Painter.drawLine(0, 0, Right, 0);
        Painter.drawLine(0, 0, 0, Bottom);
        // Drawn second, so the top-right and bottom-left corners, which both pairs of lines share,
        // take this colour.
        Painter.setPen(BottomRight);
        Painter.drawLine(0, Bottom, Right, Bottom);
        Painter.drawLine(Right, 0, Right, Bottom);
    }
    if (!Text.isEmpty()) {
        Painter.setPen(palette().color(QPalette::WindowText));
        Painter.drawText(rect(), Qt::AlignCenter, Text);
    }
}

TButton::TButton(QWidget* Parent)
    : QPushButton(Parent)
    , TControl(static_cast<QWidget&>(*this))
{
    // In a QDialog a push button is auto-default unless told otherwise, and would become the
    // default button on taking focus.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { Click(); });
}

// The style draws a focused button and the default button with the same
// outline, so the default button with focus would look as it does without:
// it gets the focus rectangle inside as well, as keyboard users expect.
void TButton::paintEvent(QPaintEvent* Event)
{
    QPushButton::paintEvent(Event);
    if (!IsDefault || !hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange))
        return;
    QStyleOptionButton Button;
    initStyleOption(&Button);
    QStyleOptionFocusRect Focus;
    Focus.initFrom(this);
    Focus.state |= QStyle::State_KeyboardFocusChange;
    Focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &Button, this);
    Focus.backgroundColor = palette().color(QPalette::Button);
    QStylePainter Painter(this);
    Painter.drawPrimitive(QStyle::PE_FrameFocusRect, Focus);
}

TLabel::TLabel(QWidget* Parent)
    : QLabel(Parent)
    , TControl(static_cast<QWidget&>(*this))
{
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Without this the label would not paint the Window colour that SetColor puts in its palette.
    setAutoFillBackground(true);
}

void TLabel::SetColor(TColor Background)
{
    QPalette Colors = palette();
    Colors.setColor(QPalette::Window, ToQColor(Background));
    setPalette(Colors);
}

void TLabel::SetFontColor(TColor Color)
{
    QPalette Colors = palette();
    Colors.setColor(QPalette::WindowText, ToQColor(Color));
    setPalette(Colors);
}

void TLabel::mouseReleaseEvent(QMouseEvent* Event)
{
    QLabel::mouseReleaseEvent(Event);
    // A release outside the label is no click, so the user can still back out by dragging away.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()))
        Click();
}

TWrappedLabel::TWrappedLabel(QWidget* Parent)
    : TLabel(Parent)
    , Ruler(new QLabel(this))
{
    setWordWrap(true);
    Ruler->setWordWrap(true);
    Ruler->hide();
}

void TWrappedLabel::ExpectTexts(const QStringList& Texts)
{
    Expected = Texts;
    // The flags can change how QLabel lays out its text, so the ruler must have the label's own.
    // They are copied only here: set them before this call.
    Ruler->setTextInteractionFlags(textInteractionFlags());
    updateGeometry();
}

// Measures the present text too, so one that was not expected still fits. If it needs 20 pixels
// and the expected texts need 20 and 40, the result is 40.
int TWrappedLabel::heightForWidth(int Width) const
{
    int Height = TLabel::heightForWidth(Width);
    for (const QString& Text : Expected) {
        Ruler->setText(Text);
        Height = std::max(Height, Ruler->heightForWidth(Width));
    }
    return Height;
}

QSize TWrappedLabel::sizeHint() const
{
    const QSize Hint = TLabel::sizeHint();
    // The width follows the present text alone; the height is the tallest of all the texts wrapped
    // at that width.
    return { Hint.width(), heightForWidth(Hint.width()) };
}

TEdit::TEdit(QWidget* Parent)
    : QLineEdit(Parent)
    , TControl(static_cast<QWidget&>(*this))
{
    connect(this, &QLineEdit::returnPressed, this, [this] { RunEventHandler(OnEnter); });
}

TImage::TImage(QWidget* Parent)
    : QWidget(Parent)
    , TControl(static_cast<QWidget&>(*this))
{
}

void TImage::SetPicture(const TBitmap& Picture)
{
    Bitmap = Picture;
    Assigned = true;
    CacheValid = false;
    update();
}

void TImage::SetStretch(bool Value)
{
    if (Stretched == Value)
        return;
    Stretched = Value;
    CacheValid = false;
    update();
}

// A picture that memory could not hold is not kept: the preview shows
// nothing, and the next paint tries again.
const QPixmap& TImage::PaintedPicture()
{
    if (!CacheValid) {
        Cache = QPixmap();
        const bool Wanted = Assigned && !Bitmap.Empty() && !size().isEmpty();
        if (Wanted) {
            const QImage Painted
                = Stretched ? ScaleBitmap(Bitmap, width(), height()) : TopLeftImage(Bitmap, width(), height());
            if (!Painted.isNull())
                Cache = QPixmap::fromImage(Painted);
        }
        // An empty cache is valid when there was nothing to draw, which saves further attempts. It
        // stays invalid only when a picture was wanted and could not be made.
        CacheValid = !Wanted || !Cache.isNull();
    }
    return Cache;
}

void TImage::paintEvent(QPaintEvent*)
{
    const QPixmap& Painted = PaintedPicture();
    if (Painted.isNull())
        return;
    QPainter Painter(this);
    Painter.drawPixmap(0, 0, Painted);
}

void TImage::mouseReleaseEvent(QMouseEvent* Event)
{
    QWidget::mouseReleaseEvent(Event);
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()))
        Click();
}

// The second release of a double click also reaches mouseReleaseEvent, so OnClick runs as well as
// OnDoubleClick.
void TImage::mouseDoubleClickEvent(QMouseEvent* Event)
{
    QWidget::mouseDoubleClickEvent(Event);
    if (Event->button() == Qt::LeftButton)
        RunEventHandler(OnDoubleClick);
}

void TImage::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    // Needed without Stretch too, since the unscaled picture is cropped to the control's size.
    CacheValid = false;
}

QImage TopLeftImage(const TBitmap& Source, int Width, int Height)
{
    // Clamping keeps the loops below inside the source's rows and columns.
    Width = std::min(Width, Source.Width());
    Height = std::min(Height, Source.Height());
    if (Width <= 0 || Height <= 0)
        return QImage();
    QImage Target(Width, Height, QImage::Format_RGB32);
    if (Target.isNull())
        return Target;
    for (int Y = 0; Y < Height; ++Y) {
        const uint8_t* Line = Source.ScanLine(Y);
        auto* Out = reinterpret_cast<QRgb*>(Target.scanLine(Y));
        // Source pixels are three bytes in the order blue, green, red: for X = 2 they are bytes 6,
        // 7 and 8, and red is byte 8. qRgb makes the pixel opaque.
        for (int X = 0; X < Width; ++X)
            Out[X] = qRgb(Line[3 * X + 2], Line[3 * X + 1], Line[3 * X]);
    }
    return Target;
}
