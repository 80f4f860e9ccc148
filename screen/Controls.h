#pragma once

#include "convert/Bitmap.h"
#include "screen/Events.h"
#include "screen/Sampling.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <string>

// System colours: the high byte marks them, the low byte names the role.
inline constexpr TColor clBtnFace = 0xFF00000F;
inline constexpr TColor clWindowText = 0xFF000008;

// The colour a TColor stands for on this screen.
QColor ToQColor(TColor Color);

enum class TCursor { crDefault, crHandPoint, crHourGlass };
enum class TBevelCut { bvNone, bvRaised, bvLowered };
enum class TFontStyle { Regular, Bold };

struct TRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
};

// What every component on screen offers the window's code, in the window's
// own pixels (device-independent pixels of the screen).
class TControl {
public:
    explicit TControl(QWidget& Self)
        : Widget(Self)
    {
    }
    virtual ~TControl() = default;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    void SetBounds(const TRect& Bounds);
    int Left() const { return Widget.x(); }
    int Top() const { return Widget.y(); }
    int Width() const { return Widget.width(); }
    int Height() const { return Widget.height(); }

    void SetEnabled(bool Value) { Widget.setEnabled(Value); }
    bool Enabled() const { return Widget.isEnabled(); }

    // Draws the control at once, not when the event loop next turns: a
    // window waiting for its next turn may wait for a processor.
    void Repaint() { Widget.repaint(); }

    void SetCursor(TCursor Cursor);
    // The hint shows as a tool tip only where ShowHint is on.
    void SetHint(const std::string& Text, bool ShowHint);

    QWidget& Handle() { return Widget; }

    // Runs inside the guard; see RunEventHandler.
    TNotifyEvent OnClick;

protected:
    void Click();

private:
    QWidget& Widget;
};

// A rectangle of colour with an optional centred caption and bevel.
class TPanel : public QWidget, public TControl {
public:
    explicit TPanel(QWidget* Parent);

    void SetCaption(const std::string& Text);
    std::string Caption() const { return Text.toStdString(); }
    void SetColor(TColor Value);
    void SetBevelOuter(TBevelCut Value);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QString Text;
    TColor Color = clBtnFace;
    TBevelCut Bevel = TBevelCut::bvRaised;
};

class TButton : public QPushButton, public TControl {
public:
    explicit TButton(QWidget* Parent);

    void SetCaption(const std::string& Text) { setText(QString::fromStdString(Text)); }
    std::string Caption() const { return text().toStdString(); }
    // The default button is the one Enter presses when no other button has
    // focus; the style draws it as such.
    void SetDefault(bool Value)
    {
        IsDefault = Value;
        setDefault(Value);
    }
    bool Default() const { return IsDefault; }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    bool IsDefault = false;
};

class TLabel : public QLabel, public TControl {
public:
    explicit TLabel(QWidget* Parent);

    void SetCaption(const std::string& Text) { setText(QString::fromStdString(Text)); }
    std::string Caption() const { return text().toStdString(); }
    void SetColor(TColor Background);
    void SetFontColor(TColor Color);

protected:
    void mouseReleaseEvent(QMouseEvent* Event) override;
};

// A label whose lines wrap and which keeps the height of the longest of the
// texts it is told to expect, so that nothing beside or below it moves as
// its text changes.
class TWrappedLabel : public TLabel {
public:
    explicit TWrappedLabel(QWidget* Parent);

    // The texts the label may show, besides the one it shows.
    void ExpectTexts(const QStringList& Texts);

    int heightForWidth(int Width) const override;
    QSize sizeHint() const override;

private:
    QStringList Expected;
    // Lays out each expected text as the label would.
    QLabel* Ruler;
};

// A one-line text field; Enter in it runs OnEnter.
class TEdit : public QLineEdit, public TControl {
public:
    explicit TEdit(QWidget* Parent);

    void SetText(const std::string& Value) { setText(QString::fromStdString(Value)); }
    std::string Text() const { return text().toStdString(); }

    // Runs inside the guard.
    TNotifyEvent OnEnter;
};

// Shows a picture at its top-left corner, or stretched to fill the control
// when Stretch is on. The stretched picture is scaled once and kept until
// the picture or the size changes, so repaints cost no scaling.
class TImage : public QWidget, public TControl {
public:
    explicit TImage(QWidget* Parent);

    // Takes a copy of Picture; the copy shares its pixels until either changes.
    void SetPicture(const TBitmap& Picture);
    const TBitmap& Picture() const { return Bitmap; }
    bool HasPicture() const { return Assigned; }

    void SetStretch(bool Value);
    bool Stretch() const { return Stretched; }

    // The picture as painted (scaled when Stretch is on), for tests.
    const QPixmap& PaintedPicture();

    // Runs inside the guard.
    TNotifyEvent OnDoubleClick;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    TBitmap Bitmap;
    bool Assigned = false;
    bool Stretched = false;
    QPixmap Cache;
    bool CacheValid = false;
};

// The top-left Width x Height of Source (less where it is smaller) as an
// RGB32 picture of its own.
QImage TopLeftImage(const TBitmap& Source, int Width, int Height);
