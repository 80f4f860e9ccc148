// Times Open and Save of one big file in the window (headless, real
// handlers and dialogs) against dravik-convert on the same file.
// Usage: window-bench [--size MB] [--runs N] [--convert PATH]

#include "AnonymousPeak.h"

#include "ui/Texts.h"
#include "ui/Unit1.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// posix_spawn takes the environment as an argument, so the child gets this process's own.
extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

constexpr int DefaultSizeMegabytes = 100;
constexpr int DefaultRuns = 5;
// Also the resolution of the Save figure: the success box is noticed at a timer tick, up to about
// a millisecond after it shows.
constexpr int PollMilliseconds = 1;

double Seconds(TClock::time_point From, TClock::time_point To)
{
    return std::chrono::duration<double>(To - From).count();
}

// Takes a copy, so the caller's values keep their run order. An even count gives the upper of the
// two middle values: 1, 2, 3, 4 gives 3. Values must not be empty, which holds since main makes at
// least one run.
double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

// Bytes that give a mosaic of about half black cells, like compressed audio.
// Written a piece at a time, so the window's peak memory is its own.
void WriteInput(const std::string& Path, size_t Size)
{
    constexpr size_t Piece = size_t { 1 } << 20;
    std::vector<char> Bytes(Piece);
    std::ofstream File(Path, std::ios::binary);
    // A fixed start makes the same bytes on every run, so results can be compared.
    uint64_t State = 1957;
    for (size_t Done = 0; Done < Size; Done += Piece) {
        for (char& Byte : Bytes) {
            // A linear congruential step modulo 2^64 by unsigned wrap-around. The top byte is used
            // because the low bits of such a generator repeat after short periods.
            State = State * 6364136223846793005ULL + 1442695040888963407ULL;
            Byte = static_cast<char>(State >> 56);
        }
        File.write(Bytes.data(), static_cast<std::streamsize>(std::min(Piece, Size - Done)));
    }
}

// The seconds a run of dravik-convert takes and its peak anonymous memory.
struct TConvertRun {
    double Seconds = 0;
    long PeakKiB = 0;
};

TConvertRun RunConvert(const std::string& Convert, const std::string& Input, const std::string& Output)
{
    const char* Arguments[] = { Convert.c_str(), Input.c_str(), Output.c_str(), nullptr };
    const TClock::time_point Start = TClock::now();
    pid_t Child = 0;
    if (posix_spawn(&Child, Convert.c_str(), nullptr, nullptr, const_cast<char**>(Arguments), environ) != 0) {
        std::fprintf(stderr, "window-bench: cannot start %s\n", Convert.c_str());
        std::exit(1);
    }
    int Status = 0;
    TConvertRun Run;
    {
        const TAnonymousPeak Peak("/proc/" + std::to_string(Child) + "/status");
        waitpid(Child, &Status, 0);
        Run.Seconds = Seconds(Start, TClock::now());
        Run.PeakKiB = Peak.PeakKiB();
    }
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
        std::fprintf(stderr, "window-bench: %s failed\n", Convert.c_str());
        std::exit(1);
    }
    return Run;
}

// Presses Save, names Output in the real dialog and closes the success box;
// returns the time from accepting the dialog to the box showing.
double SaveInWindow(const std::string& Output)
{
    TClock::time_point Accepted, Shown;
    QTimer Poll;
    // The modal dialogs run their own event loops inside the click below, which returns only when
    // they are done. The timer still fires in those loops, so it has to be started before the
    // click.
    QObject::connect(&Poll, &QTimer::timeout, [&] {
        QWidget* Modal = QApplication::activeModalWidget();
        if (!Modal || !Modal->isVisible() || Modal->property("handled").toBool())
            return;
        // Marks the window as dealt with, because it can still be the active one at the next tick;
        // a second pass would overwrite the time taken.
        Modal->setProperty("handled", true);
        if (auto* Dialog = qobject_cast<QFileDialog*>(Modal)) {
            // This is the object name of the line edit in Qt's own file dialog, so the lookup
            // relies on a dialog that is not the platform's native one.
            Dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(Output));
            Accepted = TClock::now();
            // accept is protected in QFileDialog but public in QDialog; being virtual, the call
            // still runs the file dialog's version.
            static_cast<QDialog*>(Dialog)->accept();
        } else if (auto* Box = qobject_cast<QMessageBox*>(Modal)) {
            Shown = TClock::now();
            Box->accept();
        }
    });
    Poll.start(PollMilliseconds);
    Dravik->btn2->Handle().setFocus();
    static_cast<QPushButton&>(Dravik->btn2->Handle()).click();
    return Seconds(Accepted, Shown);
}

} // namespace

int main(int argc, char** argv)
{
    int SizeMegabytes = DefaultSizeMegabytes;
    int Runs = DefaultRuns;
    std::string Convert;
    for (int Index = 1; Index + 1 < argc; Index += 2) {
        const std::string Option = argv[Index];
        if (Option == "--size")
            SizeMegabytes = std::atoi(argv[Index + 1]);
        else if (Option == "--runs")
            Runs = std::max(1, std::atoi(argv[Index + 1]));
        else if (Option == "--convert")
            Convert = argv[Index + 1];
    }
    // As the window's own main does: its threads share two of the C
    // library's memory pools, so that memory freed by one Open's threads
    // serves the next.
    ::mallopt(M_ARENA_MAX, 2); // NOLINT(concurrency-mt-unsafe): before any thread starts
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    TApplication Program(argc, argv);
    Application->Initialize();
    Application->SetTitle(ApplicationTitle);
    if (Convert.empty())
        Convert = (QCoreApplication::applicationDirPath() + QStringLiteral("/dravik-convert")).toStdString();

    QTemporaryDir Folder;
    const std::string Input = Folder.filePath(QStringLiteral("input.mp3")).toStdString();
    const std::string Output = Folder.filePath(QStringLiteral("window.jpg")).toStdString();
    const std::string Reference = Folder.filePath(QStringLiteral("convert.jpg")).toStdString();
    WriteInput(Input, size_t(SizeMegabytes) << 20);

    // The window's memory from here on: anonymous, sampled, as real-x counts it.
    const TAnonymousPeak WindowPeak("/proc/self/status");
    Application->CreateForm(Dravik);
    Dravik->ShowCentred();
    QCoreApplication::processEvents();

    std::vector<double> Opens, Saves, Windows, Converts;
    long ConvertPeak = 0;
    long FirstPeak = 0;
    for (int Run = 0; Run < Runs; ++Run) {
        const TConvertRun Converted = RunConvert(Convert, Input, Reference);
        Converts.push_back(Converted.Seconds);
        ConvertPeak = std::max(ConvertPeak, Converted.PeakKiB);

        const TClock::time_point Start = TClock::now();
        Dravik->FormDropFiles({ TDroppedFile(TDroppedFile::TKind::LocalFile, Input) });
        Dravik->img1->Handle().repaint();
        Opens.push_back(Seconds(Start, TClock::now()));
        Saves.push_back(SaveInWindow(Output));
        Windows.push_back(Opens.back() + Saves.back());
        if (Run == 0)
            FirstPeak = WindowPeak.PeakKiB();
    }

    std::printf("input: %d MiB, %d runs, medians in seconds\n", SizeMegabytes, Runs);
    std::printf("| what | seconds |\n|---|---|\n");
    std::printf("| window: Open (conversion and first paint) | %.3f |\n", Median(Opens));
    std::printf("| window: Save (encoding and writing) | %.3f |\n", Median(Saves));
    std::printf("| window: Open + Save | %.3f |\n", Median(Windows));
    std::printf("| dravik-convert (whole process) | %.3f |\n", Median(Converts));
    std::printf("ratio window / dravik-convert: %.2f (target at most 1.2)\n", Median(Windows) / Median(Converts));
    std::printf("peak anonymous memory: window %.1f MiB after one Open and Save, %.1f MiB through all; "
                "dravik-convert %.1f MiB\n",
        FirstPeak / 1024.0, WindowPeak.PeakKiB() / 1024.0, ConvertPeak / 1024.0);
    return 0;
}
