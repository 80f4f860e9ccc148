// dravik: the window.

#include "commands/CommandLine.h"

#include "platform/Temporaries.h"
#include "screen/Display.h"
#include "ui/Texts.h"
#include "ui/Unit1.h"

#include <QGuiApplication>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace {

constexpr const char* ProgramName = "dravik";
// The C library's memory pools the window's threads share.
constexpr int WindowMemoryPools = 2;
constexpr const char* Version = DRAVIK_VERSION;

constexpr const char* SynopsisText = "Usage: dravik [OPTION]... [--] [FILE]\n";

const char* const UsageText = "Show the Dravik Converter window, which turns the bytes of any file into a\n"
                              "black-and-white mosaic and saves it as a JPEG. FILE is opened at start as\n"
                              "the Open button opens it.\n"
                              "\n"
                              "  -h, --help     show this help and exit\n"
                              "  -V, --version  show the version and exit\n"
                              "      --         end the options: the argument after it is FILE, also\n"
                              "                 one starting with '-'\n"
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

enum TOptionId { HelpOption, VersionOption };

constexpr TOptionRow OptionRows[] = {
    { HelpOption, "help", 'h', nullptr },
    { VersionOption, "version", 'V', nullptr },
};

constexpr TProgramSyntax Syntax { ProgramName, SynopsisText, OptionRows };

// Takes one option or the file name; --help and --version end the program
// before any window exists.
std::optional<int> TakeOption(TCommandLine& Line, int Id, const char* Value)
{
    switch (Id) {
    case HelpOption:
        std::fputs(SynopsisText, stdout);
        return Print(UsageText);
    case VersionOption:
        return Print((std::string(ProgramName) + " " + Version + "\n").c_str());
    default:
        if (Line.FileName)
            return UsageError(Syntax, "expected one FILE at most");
        Line.FileName = Value;
        return std::nullopt;
    }
}

// The window takes at most one file.
TCommandLine ReadArguments(int ArgumentCount, char** Arguments)
{
    TCommandLine Line;
    const auto Take = [&](int Id, const char* Value) { return TakeOption(Line, Id, Value); };
    Line.ExitStatus = ReadCommandLine(Syntax, ArgumentCount, Arguments, Take);
    return Line;
}

// Qt's messages while its platform starts, held back: a platform that cannot
// start ends the program with the one no-display line instead of Qt's text
// and abort; once it has started they are shown as Qt shows them.
struct THeldMessage {
    QtMsgType Type;
    std::string Category;
    QString Text;
};
std::vector<THeldMessage> HeldMessages;

void HoldStartMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& Text)
{
    if (Type == QtFatalMsg) {
        std::fputs(NoDisplayText, stderr);
        ::_exit(ExitFailed);
    }
    try {
        HeldMessages.push_back({ Type, Context.category ? Context.category : "", Text });
    } catch (...) {
        // A message lost to a lack of memory is not worth ending for.
    }
}

void ShowHeldMessages()
{
    qInstallMessageHandler(nullptr);
    for (const THeldMessage& Held : HeldMessages)
        qt_message_output(Held.Type, QMessageLogContext(nullptr, 0, nullptr, Held.Category.c_str()), Held.Text);
    HeldMessages.clear();
}

} // namespace

int main(int argc, char** argv)
{
    // The C library gives each new thread a memory pool of its own and keeps
    // what the thread freed there when it ends. Every Open and Save runs on
    // threads of their own, so a window that lives long would grow by a few
    // MiB with each picture; two pools keep it to what one picture needs.
    ::mallopt(M_ARENA_MAX, WindowMemoryPools); // NOLINT(concurrency-mt-unsafe): before any thread starts
    const TCommandLine Line = ReadArguments(argc, argv);
    if (Line.ExitStatus)
        return *Line.ExitStatus;
    // Killed while it saves, the window leaves no temporary behind.
    RemoveTemporariesOnSignals();
    if (!DisplayAvailable()) {
        std::fputs(NoDisplayText, stderr);
        return ExitFailed;
    }
    // Qt sees the program's name only: the arguments are the program's own.
    int QtArgumentCount = 1;
    qInstallMessageHandler(HoldStartMessage);
    TApplication Program(QtArgumentCount, argv);
    // A platform that started without a screen (linuxfb without a frame
    // buffer) has nowhere to show the window.
    if (!QGuiApplication::primaryScreen()) {
        std::fputs(NoDisplayText, stderr);
        return ExitFailed;
    }
    ShowHeldMessages();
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
