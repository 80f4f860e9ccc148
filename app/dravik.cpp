// dravik: the window.

#include "screen/Display.h"
#include "ui/Texts.h"
#include "ui/Unit1.h"

#include <QGuiApplication>

#include <cstdio>
#include <optional>
#include <string>

namespace {

constexpr const char* ProgramName = "dravik";
constexpr const char* Version = DRAVIK_VERSION;

enum TExitStatus { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

const char* const SynopsisText = "Usage: dravik [OPTION]... [--] [FILE]\n";

const char* const UsageText = "Show the Dravik Converter window, which turns the bytes of any file into a\n"
                              "black-and-white mosaic and saves it as a JPEG. FILE is opened at start as\n"
                              "the Open button opens it.\n"
                              "\n"
                              "  -h, --help     show this help and exit\n"
                              "  -V, --version  show the version and exit\n"
                              "\n"
                              "The window needs a display; dravik-convert converts files without one.\n";

const char* const NoDisplayText
    = "dravik: no display could be opened for the window; dravik-convert converts files without one\n";

struct TCommandLine {
    std::optional<int> ExitStatus;
    std::optional<std::string> FileName;
};

int Print(const char* Text)
{
    std::fputs(Text, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? ExitOk : ExitFailed;
}

int UsageError(const std::string& Message)
{
    std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more information.\n", ProgramName, Message.c_str(),
        SynopsisText, ProgramName);
    return ExitUsage;
}

// The window takes at most one file; --help and --version end the program
// before any window exists.
TCommandLine ReadCommandLine(int ArgumentCount, char** Arguments)
{
    TCommandLine Line;
    bool OptionsEnded = false;
    int Files = 0;
    for (int Index = 1; Index < ArgumentCount; ++Index) {
        const std::string Argument = Arguments[Index];
        if (!OptionsEnded && Argument == "--") {
            OptionsEnded = true;
        } else if (!OptionsEnded && (Argument == "-h" || Argument == "--help")) {
            std::fputs(SynopsisText, stdout);
            Line.ExitStatus = Print(UsageText);
            return Line;
        } else if (!OptionsEnded && (Argument == "-V" || Argument == "--version")) {
            Line.ExitStatus = Print((std::string(ProgramName) + " " + Version + "\n").c_str());
            return Line;
        } else if (!OptionsEnded && Argument.size() > 1 && Argument[0] == '-') {
            Line.ExitStatus = UsageError("unknown option '" + Argument + "'");
            return Line;
        } else if (++Files > 1) {
            Line.ExitStatus = UsageError("expected one FILE at most");
            return Line;
        } else {
            Line.FileName = Argument;
        }
    }
    return Line;
}

} // namespace

int main(int argc, char** argv)
{
    const TCommandLine Line = ReadCommandLine(argc, argv);
    if (Line.ExitStatus)
        return *Line.ExitStatus;
    if (!DisplayAvailable()) {
        std::fputs(NoDisplayText, stderr);
        return ExitFailed;
    }
    // Qt sees the program's name only: the arguments are the program's own.
    int QtArgumentCount = 1;
    TApplication Program(QtArgumentCount, argv);
    Application->Initialize();
    Application->SetTitle(ApplicationTitle);
    // Ties the window to its desktop entry and icon on Wayland.
    QGuiApplication::setDesktopFileName(QStringLiteral(DRAVIK_APP_ID));
    // A window that cannot be built is reported in the error box, and the
    // program ends instead of running on without a window.
    TApplication::HandleEvent([] { Application->CreateForm(Dravik); });
    if (!Dravik)
        return ExitFailed;
    if (Line.FileName)
        Dravik->OpenAtStart(*Line.FileName);
    return Application->Run() == 0 ? ExitOk : ExitFailed;
}
