#include "screen/Forms.h"

#include "jpeg/JPEGImage.h"
#include "platform/Errors.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

QFont LayoutFont(const QFont& Base, const char* Name, int PixelHeight, TFontStyle Style)
{
    QFont Font = Base;
    if (Name && *Name)
        Font.setFamily(QString::fromUtf8(Name));
    if (PixelHeight > 0)
        Font.setPixelSize(PixelHeight);
    Font.setBold(Style == TFontStyle::Bold);
    return Font;
}

std::vector<TDroppedFile> DroppedFiles(const QMimeData& Data)
{
    std::vector<TDroppedFile> Files;
    for (const QUrl& Url : Data.urls()) {
        if (Url.isLocalFile())
            Files.emplace_back(TDroppedFile::TKind::LocalFile, Url.toLocalFile().toStdString());
        else
            Files.emplace_back(TDroppedFile::TKind::Other, Url.toDisplayString().toStdString());
    }
    return Files;
}

constexpr const char* NotLocalReason = "Not a local file";
// How long and how often ShowCentred looks for the window manager's frame,
// in milliseconds.
constexpr int FrameWaitMs = 2000;
constexpr int FramePollMs = 20;

} // namespace

std::string TDroppedFile::LocalFileName() const
{
    if (Kind != TKind::LocalFile)
        throw EFOpenError(FileErrorMessage(OpenErrorFormat, Text, NotLocalReason));
    return Text;
}

TForm::TForm()
    : QWidget(nullptr)
{
    setAcceptDrops(true);
}

int TForm::Scale(int DesignPixels) const { return static_cast<int>(std::lround(DesignPixels * Factor)); }

void TForm::ReadLayout(const TFormDesc& Layout)
{
    QScreen* Screen = screen();
    Factor = Screen ? Screen->logicalDotsPerInch() / DesignDotsPerInch : 1.0;

    setWindowTitle(QString::fromUtf8(Layout.Caption));
    setAutoFillBackground(true);
    QPalette Colors = palette();
    Colors.setColor(QPalette::Window, ToQColor(Layout.Color));
    setPalette(Colors);
    setFont(LayoutFont(font(), Layout.FontName, Scale(Layout.FontHeight), TFontStyle::Regular));
    BorderStyle = Layout.BorderStyle;

    for (const TComponentDesc& Desc : Layout.Components) {
        QWidget* Parent = this;
        if (Desc.Parent)
            Parent = &Components.at(Desc.Parent)->Handle();
        Components[Desc.Name] = CreateComponent(Desc, Parent);
    }
    ApplyTabOrder(Layout);
    if (BorderStyle == TFormBorderStyle::bsSingle)
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    if (*Layout.OnCreate)
        RunEventHandler(FindHandler(Layout.OnCreate));
    SetClientSize(size());
}

TControl* TForm::CreateComponent(const TComponentDesc& Desc, QWidget* Parent)
{
    TControl* Control = nullptr;
    QWidget* Widget = nullptr;
    switch (Desc.Kind) {
    case TComponentKind::Panel: {
        auto* Panel = new TPanel(Parent);
        Panel->SetCaption(Desc.Caption);
        Panel->SetColor(Desc.Color);
        Panel->SetBevelOuter(Desc.BevelOuter);
        Control = Panel;
        Widget = Panel;
        break;
    }
    case TComponentKind::Button: {
        auto* Button = new TButton(Parent);
        Button->SetCaption(Desc.Caption);
        Button->SetDefault(Desc.Role == TButtonRole::Default);
        Control = Button;
        Widget = Button;
        break;
    }
    case TComponentKind::Label: {
        auto* Label = new TLabel(Parent);
        Label->SetCaption(Desc.Caption);
        Label->SetColor(Desc.Color);
        Label->SetFontColor(Desc.FontColor);
        Control = Label;
        Widget = Label;
        break;
    }
    case TComponentKind::Image: {
        auto* Image = new TImage(Parent);
        if (!Desc.Picture.empty()) {
            TJPEGImage Picture;
            Picture.LoadFromMemory(Desc.Picture.data(), Desc.Picture.size());
            Image->SetPicture(Picture.Bitmap());
            // A stored picture is scaled with the layout, so the banner
            // shows whole at any density instead of being cut off.
            Image->SetStretch(Factor != 1.0);
        }
        Control = Image;
        Widget = Image;
        break;
    }
    }
    Widget->setObjectName(QString::fromUtf8(Desc.Name));
    Widget->setFont(LayoutFont(Parent->font(), nullptr, Scale(Desc.FontHeight), Desc.FontStyle));
    Control->SetBounds(
        { Scale(Desc.Bounds.Left), Scale(Desc.Bounds.Top), Scale(Desc.Bounds.Width), Scale(Desc.Bounds.Height) });
    Control->SetEnabled(Desc.State == TButtonState::Enabled);
    Control->SetHint(Desc.Hint, Desc.ShowHint);
    if (*Desc.OnClick)
        Control->OnClick = FindHandler(Desc.OnClick);
    return Control;
}

// Focus moves through the controls that take it, ordered by the tab order of
// each parent in turn, as the layout gives it.
void TForm::ApplyTabOrder(const TFormDesc& Layout)
{
    std::vector<const TComponentDesc*> Ordered;
    std::function<void(const char*)> Visit = [&](const char* Parent) {
        std::vector<const TComponentDesc*> Children;
        for (const TComponentDesc& Desc : Layout.Components)
            if ((Parent == nullptr) == (Desc.Parent == nullptr) && (!Parent || std::string_view(Parent) == Desc.Parent))
                Children.push_back(&Desc);
        std::stable_sort(Children.begin(), Children.end(),
            [](const TComponentDesc* A, const TComponentDesc* B) { return A->TabOrder < B->TabOrder; });
        for (const TComponentDesc* Child : Children) {
            Ordered.push_back(Child);
            Visit(Child->Name);
        }
    };
    Visit(nullptr);

    QWidget* Previous = nullptr;
    for (const TComponentDesc* Desc : Ordered) {
        QWidget& Widget = Components.at(Desc->Name)->Handle();
        if (Widget.focusPolicy() == Qt::NoFocus)
            continue;
        if (Previous)
            QWidget::setTabOrder(Previous, &Widget);
        else
            Widget.setFocus(Qt::OtherFocusReason);
        Previous = &Widget;
    }
}

void TForm::SetClientWidth(int Width) { SetClientSize(QSize(Width, height())); }

void TForm::SetClientHeight(int Height) { SetClientSize(QSize(width(), Height)); }

// A window of fixed size has equal least and largest sizes, which is also
// what makes window managers drop resizing and maximising.
void TForm::SetClientSize(QSize Size)
{
    if (BorderStyle == TFormBorderStyle::bsSingle)
        setFixedSize(Size);
    else
        resize(Size);
}

namespace {

// A window not yet framed is placed by its client area's top-left corner:
// where it will be once framed by Frame.
void CentreOnScreen(QWidget& Window, const QMargins& Frame)
{
    if (QScreen* Screen = Window.screen()) {
        QRect Framed = QRect(QPoint(), Window.size()).marginsAdded(Frame);
        Framed.moveCenter(Screen->availableGeometry().center());
        Window.move(Framed.topLeft() + QPoint(Frame.left(), Frame.top()));
    }
}

} // namespace

// The frame a window manager puts around a window is known only once it has
// framed the window on screen, so it is looked for every FramePollMs; the
// window is then moved by what its frame is off the centre, as the window
// manager placed it, until it is centred.
void KeepCentred(QWidget& Window, const QMargins& Guess)
{
    CentreOnScreen(Window, Guess);
    auto* Poll = new QTimer(&Window);
    QObject::connect(Poll, &QTimer::timeout, &Window, [&Window, Poll, Waited = 0]() mutable {
        Waited += FramePollMs;
        const QMargins Frame = Window.windowHandle() ? Window.windowHandle()->frameMargins() : QMargins();
        bool Centred = false;
        if (QScreen* Screen = Window.screen(); Screen && !Frame.isNull()) {
            const QPoint Off = Screen->availableGeometry().center() - Window.frameGeometry().center();
            Centred = std::abs(Off.x()) <= 1 && std::abs(Off.y()) <= 1;
            if (!Centred)
                Window.move(Window.pos() + Off);
        }
        if (Centred || Waited >= FrameWaitMs) {
            Poll->stop();
            Poll->deleteLater();
        }
    });
    Poll->start(FramePollMs);
}

void TForm::AddShortcut(const std::string& Keys, TNotifyEvent Handler)
{
    auto* Shortcut = new QShortcut(QKeySequence(QString::fromStdString(Keys)), this);
    QObject::connect(
        Shortcut, &QShortcut::activated, this, [Handler = std::move(Handler)] { RunEventHandler(Handler); });
}

void TForm::ShowCentred()
{
    KeepCentred(*this, QMargins());
    show();
}

TNotifyEvent TForm::FindHandler(std::string_view) { return {}; }

// Enter presses the button that has focus, or else the default button.
void TForm::keyPressEvent(QKeyEvent* Event)
{
    if (Event->key() != Qt::Key_Return && Event->key() != Qt::Key_Enter) {
        QWidget::keyPressEvent(Event);
        return;
    }
    TButton* Target = dynamic_cast<TButton*>(focusWidget());
    if (!Target) {
        for (const auto& [Name, Control] : Components) {
            auto* Button = dynamic_cast<TButton*>(Control);
            if (Button && Button->Default())
                Target = Button;
        }
    }
    if (Target && Target->isEnabled() && Target->isVisible())
        Target->click();
    Event->accept();
}

void TForm::dragEnterEvent(QDragEnterEvent* Event)
{
    if (OnDropFiles && Event->mimeData()->hasUrls())
        Event->acceptProposedAction();
}

// The files are opened once the drop is over, so the program the files came
// from is not kept waiting while they are converted.
void TForm::dropEvent(QDropEvent* Event)
{
    if (!OnDropFiles || !Event->mimeData()->hasUrls())
        return;
    std::vector<TDroppedFile> Files = DroppedFiles(*Event->mimeData());
    Event->acceptProposedAction();
    if (Files.empty())
        return;
    QTimer::singleShot(
        0, this, [this, Files = std::move(Files)] { RunEventHandler([this, &Files] { OnDropFiles(Files); }); });
}
