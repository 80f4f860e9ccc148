#include "ui/Unit1.h"

#include "convert/Conversion.h"
#include "export/JpegExport.h"
#include "platform/FileStream.h"
#include "platform/Parallel.h"
#include "platform/Threads.h"
#include "screen/Shell.h"
#include "ui/internal/Assets.h"
#include "ui/internal/CellViewer.h"
#include "ui/internal/Unit1Layout.h"
#include "ui/Texts.h"

#include <QIcon>
#include <QPixmap>
#include <QTimer>

TDravik* Dravik = nullptr;
std::unique_ptr<TBitmap> WorkBitmap;

namespace {

constexpr const char* SiteAddress = DRAVIK_SITE_ADDRESS;
constexpr int IconSizes[] = { 48, 128, 256 };

QIcon ApplicationIcon()
{
    QIcon Icon;
    for (int Size : IconSizes) {
        QPixmap Picture;
        const std::span<const unsigned char> Png = IconPng(Size);
        // A size whose PNG does not decode is left out, and the icon is built from the rest.
        if (Picture.loadFromData(Png.data(), static_cast<uint>(Png.size()), "PNG"))
            Icon.addPixmap(Picture);
    }
    return Icon;
}

} // namespace

TDravik::TDravik()
    : OpenDialog(std::make_unique<TOpenDialog>(this))
    , SaveDialog(std::make_unique<TSaveDialog>(this))
{
    // The dlg pointers only borrow; the unique_ptr members own the dialogs.
    dlgOpen1 = OpenDialog.get();
    dlgSave1 = SaveDialog.get();
    dlgOpen1->SetDefaultExt(OpenDefaultExt);
    dlgOpen1->SetFilter(OpenFilter);
    dlgOpen1->SetFilterIndex(0);
    dlgSave1->SetDefaultExt(SaveDefaultExt);
    dlgSave1->SetFilter(SaveFilter);
    setWindowIcon(ApplicationIcon());
    OnDropFiles = [this](const std::vector<TDroppedFile>& Files) { FormDropFiles(Files); };
    // Called from this constructor, not the base one, so that a virtual call to FindHandler
    // reaches the override below.
    ReadLayout(DravikLayout());
}

// Defined here because the header only declares TCellViewer, and unique_ptr needs the complete
// type to delete it.
TDravik::~TDravik() = default;

TNotifyEvent TDravik::FindHandler(std::string_view Name)
{
    using THandler = void (TDravik::*)();
    // Names are matched exactly, case included, and one without a row yields an empty event.
    static constexpr std::pair<std::string_view, THandler> Handlers[] = {
        { "FormCreate", &TDravik::FormCreate },
        { "btn1Click", &TDravik::btn1Click },
        { "btn2Click", &TDravik::btn2Click },
        { "btn3Click", &TDravik::btn3Click },
        { "lbl1Click", &TDravik::lbl1Click },
        { "img2Click", &TDravik::img2Click },
    };
    // Not a structured binding: Clang before 16 cannot capture one.
    for (const auto& Entry : Handlers)
        if (Entry.first == Name)
            return [this, Handler = Entry.second] { (this->*Handler)(); };
    return {};
}

void TDravik::FormCreate()
{
    img2 = Component<TImage>("img2");
    pnl1 = Component<TPanel>("pnl1");
    lbl1 = Component<TLabel>("lbl1");
    btn1 = Component<TButton>("btn1");
    btn2 = Component<TButton>("btn2");
    btn3 = Component<TButton>("btn3");
    pnl2 = Component<TPanel>("pnl2");
    img1 = Component<TImage>("img1");
    pnl3 = Component<TPanel>("pnl3");
    pnl4 = Component<TPanel>("pnl4");
    pnl5 = Component<TPanel>("pnl5");
    pnl6 = Component<TPanel>("pnl6");

    SetClientWidth(pnl1->Width());
    SetClientHeight(img2->Top() + img2->Height());
    lbl1->SetCursor(TCursor::crHandPoint);
    img2->SetCursor(TCursor::crHandPoint);
    img1->OnDoubleClick = [this] { img1DblClick(); };
    img1->SetHint(QString::fromUtf8(ViewerHint).arg(QString::fromUtf8(ViewerKey)).toStdString(), true);
    AddShortcut(ViewerKey, [this] { img1DblClick(); });
}

void TDravik::btn1Click()
{
    if (!dlgOpen1->Execute())
        return;
    OpenFile(dlgOpen1->FileName());
}

// The new picture is built apart and takes the old one's place only when
// it is complete, so a failed Open changes nothing.
void TDravik::OpenFile(const std::string& FileName)
{
    TWaitCursor Wait;
    TFileStream Stream(FileName);
    // The file is read on every processor the window may use: a user waits
    // for it, and cells hold no coded parts in flight (the limit of a
    // picture held in memory is Save's). Short of memory, the file is read
    // again on fewer threads.
    const int Most = DecideThreads({ .Bytes = Stream.Size() }).Threads;
    auto Mosaic = std::make_unique<TBitmap>(
        WithFewerThreadsWhenShort(Most, [&Stream](int Threads) { return BuildMosaicFromFile(Stream, Threads); }));
    // A picture of bytes the file never held together is not shown.
    Stream.CheckUnchanged();
    WorkBitmap = std::move(Mosaic);
    PictureFileSize = Stream.Size();
    img1->SetPicture(*WorkBitmap);
    img1->SetStretch(true);
    // The preview shows the new picture first, before the rest of the window.
    img1->Repaint();
    UpdateControls();
    if (CellViewer)
        CellViewer->ShowPicture(*WorkBitmap, PictureFileSize);
}

void TDravik::img1DblClick()
{
    if (!CellViewer) {
        CellViewer = std::make_unique<TCellViewer>(*this);
        if (img1->HasPicture())
            CellViewer->ShowPicture(img1->Picture(), PictureFileSize);
    }
    CellViewer->show();
    CellViewer->raise();
    CellViewer->activateWindow();
}

// After a Save released the working bitmap, Save writes the preview's
// picture: the same bytes again.
void TDravik::btn2Click()
{
    if (!dlgSave1->Execute())
        return;
    {
        // The inner block ends Wait before the message box opens.
        TWaitCursor Wait;
        SaveBitmapAsJpeg(WorkBitmap ? *WorkBitmap : img1->Picture(), dlgSave1->FileName());
        // Reached only if the writing did not throw; otherwise the bitmap is kept and no success
        // message appears.
        WorkBitmap.reset();
    }
    Application->MessageBox(SavedMessage, Application->Title(), TMessageIcon::None);
}

void TDravik::btn3Click() { Application->Terminate(); }

void TDravik::lbl1Click() { OpenSite(); }

void TDravik::img2Click() { OpenSite(); }

void TDravik::OpenSite() { ShellExecuteA(this, "Open", SiteAddress, nullptr, nullptr, SW_SHOWDEFAULT); }

// Only the first of several dropped files is opened, as Open opens one.
void TDravik::FormDropFiles(const std::vector<TDroppedFile>& Files)
{
    if (!Files.empty())
        OpenFile(Files.front().LocalFileName());
}

void TDravik::OpenAtStart(const std::string& FileName)
{
    // The zero timer fires only from the event loop. FileName is captured by value because
    // OpenAtStart has returned by then, and passing this as the context drops the call if the form
    // is destroyed first.
    QTimer::singleShot(
        0, this, [this, FileName] { TApplication::HandleEvent([this, &FileName] { OpenFile(FileName); }); });
}

// Save is offered once the preview holds a picture.
void TDravik::UpdateControls() { btn2->SetEnabled(img1->HasPicture()); }
