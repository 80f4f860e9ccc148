/*
 * Passes non-empty addresses to one replaceable, process-wide opener, xdg-open by default.
 */
#include "screen/Shell.h"

#include <QProcess>

namespace {

void OpenWithDesktop(const std::string& Address)
{
    QProcess Opener;
    Opener.setProgram(QStringLiteral("xdg-open"));
    // The address is a single argument, so spaces or quotes in it do not split it.
    Opener.setArguments({ QString::fromStdString(Address) });
    Opener.setStandardOutputFile(QProcess::nullDevice());
    Opener.setStandardErrorFile(QProcess::nullDevice());
    Opener.startDetached();
}

TShellOpener& CurrentOpener()
{
    static TShellOpener Opener = OpenWithDesktop;
    return Opener;
}

} // namespace

void SetShellOpener(TShellOpener Opener)
{
    // An empty std::function would throw std::bad_function_call once ShellExecuteA called it.
    CurrentOpener() = Opener ? std::move(Opener) : TShellOpener(OpenWithDesktop);
}

void ShellExecuteA(QWidget*, const char*, const char* File, const char*, const char*, int)
{
    if (File && *File)
        CurrentOpener()(File);
}
