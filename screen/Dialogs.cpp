#include "screen/Dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

#include <memory>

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

} // namespace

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
    return true;
}
