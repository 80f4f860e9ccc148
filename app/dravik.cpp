// dravik: the window.

#include "ui/Texts.h"
#include "ui/Unit1.h"

#include <QGuiApplication>

namespace {

enum TExitStatus { ExitOk = 0, ExitFailed = 1 };

} // namespace

int main(int argc, char** argv)
{
    TApplication Program(argc, argv);
    Application->Initialize();
    Application->SetTitle(ApplicationTitle);
    // Ties the window to its desktop entry and icon on Wayland.
    QGuiApplication::setDesktopFileName(QStringLiteral(DRAVIK_APP_ID));
    // A window that cannot be built is reported in the error box, and the
    // program ends instead of running on without a window.
    TApplication::HandleEvent([] { Application->CreateForm(Dravik); });
    if (!Dravik)
        return ExitFailed;
    return Application->Run() == 0 ? ExitOk : ExitFailed;
}
