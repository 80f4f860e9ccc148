#include "screen/Dialogs.h"

#include "screen/Display.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QEventLoop>
#include <QExposeEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QRegion>
#include <QTimer>
#include <QWindow>

#include <climits>
#include <initializer_list>
#include <memory>
#include <utility>

namespace {

// "MP3|*.mp3" becomes "MP3 (*.mp3)"; a label alone lists *.DefaultExt, or
// every file when there is no default extension.
QStringList NameFilters(const std::string& Filter, const std::string& DefaultExt)
{
    const QStringList Parts = QString::fromStdString(Filter).split(QLatin1Char('|'));
    QStringList Filters;
    for (qsizetype Index = 0; Index < Parts.size(); Index += 2) {
        if (Parts[Index].isEmpty() && Index + 1 >= Parts.size())
            break;
        QString Pattern = Index + 1 < Parts.size() ? Parts[Index + 1] : QString();
        if (Pattern.isEmpty())
            Pattern
                = DefaultExt.empty() ? QStringLiteral("*") : QStringLiteral("*.") + QString::fromStdString(DefaultExt);
        Filters << Parts[Index] + QStringLiteral(" (") + QString(Pattern).replace(QLatin1Char(';'), QLatin1Char(' '))
                + QLatin1Char(')');
    }
    return Filters;
}

// The name as the user typed it, when the dialog added the default
// extension to a name without one although a file of the name typed exists:
// that file is the one meant.
QString ExistingTypedName(const QFileDialog& Dialog, const QString& Chosen, const std::string& DefaultExt)
{
    const auto* Edit = Dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (DefaultExt.empty() || !Edit || Edit->text().isEmpty())
        return Chosen;
    QString Typed = QDir::cleanPath(Dialog.directory().absoluteFilePath(Edit->text()));
    const QString Extended = Typed + QLatin1Char('.') + QString::fromStdString(DefaultExt);
    const QFileInfo Existing(Typed);
    if (QDir::cleanPath(Chosen) == Extended && Existing.exists() && !Existing.isDir())
        return Typed;
    return Chosen;
}

// The icon and the type the dialog lists for a file, from its name and kind
// alone. Qt's own provider reads the start of a file whose name does not
// tell its type, and such a read may never end (/proc/kmsg as root, the
// trace pipes of /sys), which would hang the window: Qt asks on the window's
// thread.
class TNameOnlyIconProvider : public QFileIconProvider {
public:
    // A file's icon is its type's in the icon theme, where there is one.
    QIcon icon(const QFileInfo& Info) const override
    {
        if (Info.isRoot())
            return QFileIconProvider::icon(Drive);
        if (Info.isDir())
            return QFileIconProvider::icon(Folder);
        const QIcon Themed = QIcon::fromTheme(Types.mimeTypeForFile(Info, QMimeDatabase::MatchExtension).iconName());
        return Themed.isNull() ? QFileIconProvider::icon(File) : Themed;
    }

    // Folders, links and devices are told by their kind, which reads no file.
    QString type(const QFileInfo& Info) const override
    {
        if (!Info.isFile())
            return QFileIconProvider::type(Info);
        const QMimeType Type = Types.mimeTypeForFile(Info, QMimeDatabase::MatchExtension);
        return Type.comment().isEmpty() ? Type.name() : Type.comment();
    }

private:
    QMimeDatabase Types;
};

// How long a window whose dialog has closed waits, at the most, to be told
// what the dialog uncovered, in milliseconds.
constexpr int ExposureWaitMs = 400;

// What an exposure tells the window to show again. The accessor is kept for
// code like this, which must know: a window whose drawing is kept is never
// painted for an exposure, only shown again.
QRegion ExposedRegion(const QExposeEvent& Event)
{
#if QT_DEPRECATED_SINCE(6, 0)
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    return Event.region();
    QT_WARNING_POP
#else
    return QRegion(INT_MIN / 2, INT_MIN / 2, INT_MAX, INT_MAX);
#endif
}

// Ends Loop once the window it watches has been told to show again all that
// was covered.
class TExposureWatch : public QObject {
public:
    TExposureWatch(QEventLoop& Waiting, QRegion Covered)
        : Loop(Waiting)
        , Left(std::move(Covered))
    {
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() == QEvent::Expose) {
            Left -= ExposedRegion(*static_cast<QExposeEvent*>(Event));
            if (Left.isEmpty())
                Loop.quit();
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    QEventLoop& Loop;
    QRegion Left;
};

// On X11 without a compositing manager, the place closed windows covered shows their
// image until the window below draws itself again, and the work a dialog's
// answer starts keeps the window from drawing. So the window is let to draw
// first: the server, or for a framed window the window manager, takes the
// covering windows down and tells the window what they uncovered. Input
// waits meanwhile. Covering lists the windows that were on screen.
void Uncover(std::initializer_list<QWidget*> Covering, QWidget* Owner)
{
    QWidget* Below = Owner ? Owner->window() : nullptr;
    QWindow* Handle = Below ? Below->windowHandle() : nullptr;
    QRegion Covered;
    for (QWidget* Window : Covering) {
        if (!Window)
            continue;
        if (Below)
            Covered += Window->frameGeometry().translated(-Below->geometry().topLeft());
        Window->hide();
    }
    Covered &= Below ? Below->rect() : QRect();
    if (Covered.isEmpty() || !Handle || !Handle->isExposed() || DisplayKeepsWindowImages())
        return;
    QEventLoop Loop;
    TExposureWatch Watch(Loop, Covered);
    Handle->installEventFilter(&Watch);
    QTimer::singleShot(ExposureWaitMs, &Loop, &QEventLoop::quit);
    Loop.exec(QEventLoop::ExcludeUserInputEvents);
    Handle->removeEventFilter(&Watch);
}

} // namespace

TFileDialog::TFileDialog(QWidget* Owner, TFileDialogMode DialogMode)
    : Parent(Owner)
    , Mode(DialogMode)
    , Icons(std::make_unique<TNameOnlyIconProvider>())
{
}

TFileDialog::~TFileDialog() = default;

bool TFileDialog::Execute()
{
    const QString StartFolder = Folder.empty() ? QDir::currentPath() : QString::fromStdString(Folder);
    // A closed dialog is taken down once the event loop is back, after the
    // work its answer starts and the repaint that follows: its file list and
    // the threads behind it take longer to end than the user should wait.
    const std::unique_ptr<QFileDialog, void (*)(QFileDialog*)> Owned(
        new QFileDialog(Parent, QString::fromStdString(Title), StartFolder), [](QFileDialog* Closed) {
            Closed->hide();
            QTimer::singleShot(0, Closed, [Closed] { Closed->deleteLater(); });
        });
    QFileDialog& Dialog = *Owned;
    Dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Given before the event loop runs again, which is when the dialog first
    // asks for the icons and types of the folder it lists.
    Dialog.setIconProvider(Icons.get());
    // Labels show alone, as the filter names them.
    Dialog.setOption(QFileDialog::HideNameFilterDetails);
    if (Mode == TFileDialogMode::Open) {
        Dialog.setAcceptMode(QFileDialog::AcceptOpen);
        Dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        Dialog.setAcceptMode(QFileDialog::AcceptSave);
        Dialog.setFileMode(QFileDialog::AnyFile);
        Dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    if (!DefaultExt.empty())
        Dialog.setDefaultSuffix(QString::fromStdString(DefaultExt));
    const QStringList Filters = NameFilters(Filter, DefaultExt);
    if (!Filters.isEmpty()) {
        Dialog.setNameFilters(Filters);
        const int Selected = FilterIndex > 0 ? FilterIndex - 1 : 0;
        if (Selected < Filters.size())
            Dialog.selectNameFilter(Filters[Selected]);
    }
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
        return false;
    QString Chosen = Dialog.selectedFiles().constFirst();
    if (Mode == TFileDialogMode::Open)
        Chosen = ExistingTypedName(Dialog, Chosen, DefaultExt);
    ChosenName = Chosen.toStdString();
    Folder = QFileInfo(Chosen).absolutePath().toStdString();
    // The name field's list of completions, if it is open, goes first; the
    // field lets go of it, so that the folder's listing, which may still
    // come in, cannot show it again while the window waits.
    auto* Edit = Dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QCompleter* Completer = Edit ? Edit->completer() : nullptr;
    QWidget* Completions = Completer && Completer->popup()->isVisible() ? Completer->popup() : nullptr;
    if (Edit)
        Edit->setCompleter(nullptr);
    if (Completer)
        Completer->popup()->hide();
    // The dialog itself was taken off the screen as it closed.
    Uncover({ Completions, QApplication::activePopupWidget(), &Dialog }, Parent);
    return true;
}
