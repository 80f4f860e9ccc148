#include "screen/Application.h"

#include "platform/Errors.h"
#include "screen/Display.h"
#include "screen/Forms.h"

#include <QFile>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>

TApplication* Application = nullptr;

namespace {

// Debian's fonts-wine ships a Tahoma with Cyrillic letters outside
// fontconfig's folders, so it is added by hand. Its tahomabd.ttf draws
// hardly heavier than the regular face, so bold text is left to the font
// engine's emboldening of the regular one, which looks like Tahoma Bold.
constexpr const char* TahomaFiles[] = { "/usr/share/wine/fonts/tahoma.ttf" };
// Used for "Tahoma" when it is not installed; each has Cyrillic letters.
const QStringList TahomaStandIns = { "DejaVu Sans", "Noto Sans", "Liberation Sans", "FreeSans" };

// A message box centred on the screen rather than on its owner.
class TCentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* Event) override
    {
        QMessageBox::showEvent(Event);
        if (QScreen* Screen = screen()) {
            QRect Frame(QPoint(), size());
            Frame.moveCenter(Screen->availableGeometry().center());
            move(Frame.topLeft());
        }
    }
};

void ShowError(const std::string& Message) noexcept
{
    try {
        if (Application)
            Application->MessageBox(DisplayText(Message), Application->Title(), TMessageIcon::Error);
    } catch (...) {
        // Nothing is left to report with when the error box itself fails.
    }
}

} // namespace

TApplication::TApplication(int& ArgumentCount, char** Arguments)
{
    // Whole scale factors keep the fixed layout on whole pixels.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Floor);
    Qt = std::make_unique<QApplication>(ArgumentCount, Arguments);
    Application = this;
    SetErrorReporter(ShowError);
}

TApplication::~TApplication()
{
    Main.reset();
    SetErrorReporter(nullptr);
    Application = nullptr;
}

void TApplication::Initialize()
{
    for (const char* File : TahomaFiles)
        if (QFile::exists(QString::fromUtf8(File)))
            QFontDatabase::addApplicationFont(QString::fromUtf8(File));
    if (!QFontDatabase::families().contains(QStringLiteral("Tahoma")))
        QFont::insertSubstitutions(QStringLiteral("Tahoma"), TahomaStandIns);

    if (Translator.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&Translator);
}

void TApplication::AdoptForm(std::unique_ptr<TForm> Form)
{
    if (!Main)
        Main = std::move(Form);
}

int TApplication::Run()
{
    if (Main) {
        Main->ShowCentred();
        // The title names the program in the task bar; the caption stays the form's.
        SetIconName(*Main, ApplicationTitle);
    }
    if (Terminated)
        return 0;
    return QApplication::exec();
}

void TApplication::Terminate()
{
    Terminated = true;
    QCoreApplication::quit();
}

void TApplication::MessageBox(const std::string& Text, const std::string& Caption, TMessageIcon Icon)
{
    QWidget* Owner = Main && Main->isVisible() ? Main.get() : nullptr;
    TCentredMessageBox Box(Icon == TMessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
        QString::fromStdString(Caption), QString::fromStdString(Text), QMessageBox::Ok, Owner);
    Box.exec();
}

void TApplication::ShowException(const std::exception& Error) { ShowError(Error.what()); }

void TApplication::HandleEvent(const TNotifyEvent& Handler) noexcept { RunEventHandler(Handler); }

TWaitCursor::TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

TWaitCursor::~TWaitCursor() { QApplication::restoreOverrideCursor(); }
