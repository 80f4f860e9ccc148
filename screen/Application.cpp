#include "screen/Application.h"

#include "platform/Errors.h"
#include "screen/Display.h"
#include "screen/Forms.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>
#include <QShowEvent>
#include <QSpacerItem>
#include <QWindow>

TApplication* Application = nullptr;

namespace {

// Debian's fonts-wine ships a Tahoma with Cyrillic letters outside
// fontconfig's folders, so it is added by hand. Its tahomabd.ttf draws
// hardly heavier than the regular face, so bold text is left to the font
// engine's emboldening of the regular one, which looks like Tahoma Bold.
constexpr const char* TahomaFiles[] = { "/usr/share/wine/fonts/tahoma.ttf" };
// Used for "Tahoma" when it is not installed; each has Cyrillic letters.
const QStringList TahomaStandIns = { "DejaVu Sans", "Noto Sans", "Liberation Sans", "FreeSans" };

// Where Qt's own settings go: a folder that cannot be made, so that none
// are read or stored. Qt's file dialog would otherwise keep its history and
// views in the user's QtProject.conf, and the window keeps no state.
constexpr const char* NoSettingsFolder = "/dev/null";

// Room a window manager's title bar needs beside the caption (its icon and
// buttons), in caption heights.
constexpr int TitleBarExtraHeights = 6;

// A message box centred on the screen as the main window is, its frame
// included, and wide enough for the window manager to show its caption
// whole.
class TCentredMessageBox : public QMessageBox {
public:
    TCentredMessageBox(Icon Kind, const QString& Caption, const QString& Text, QWidget* Owner)
        : QMessageBox(Kind, Caption, Text, QMessageBox::Ok, Owner)
        , Frame(Owner && Owner->windowHandle() ? Owner->windowHandle()->frameMargins() : QMargins())
    {
        QFont TitleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
        TitleFont.setBold(true);
        const QFontMetrics Metrics(TitleFont);
        const int Wanted = Metrics.horizontalAdvance(Caption) + TitleBarExtraHeights * Metrics.height();
        if (auto* Grid = qobject_cast<QGridLayout*>(layout()))
            Grid->addItem(new QSpacerItem(Wanted, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), Grid->rowCount(), 0, 1,
                Grid->columnCount());
    }

protected:
    void showEvent(QShowEvent* Event) override
    {
        QMessageBox::showEvent(Event);
        KeepCentred(*this, Frame);
    }

private:
    // The frame the main window has, as a first guess at the box's own.
    QMargins Frame;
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
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(NoSettingsFolder));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(NoSettingsFolder));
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
        QString::fromStdString(Caption), QString::fromStdString(Text), Owner);
    Box.exec();
}

void TApplication::HandleEvent(const TNotifyEvent& Handler) noexcept { RunEventHandler(Handler); }

TWaitCursor::TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

TWaitCursor::~TWaitCursor() { QApplication::restoreOverrideCursor(); }
