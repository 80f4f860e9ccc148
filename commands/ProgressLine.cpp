/*
 * Draws a progress line on standard error from a thread of its own and formats the texts it can
 * show. Start launches the thread, which waits out ShowAfter and then redraws until Stop wakes and
 * joins it. Guard protects the state both sides use, above all Shown, the width that must be
 * blanked before other output.
 */
#include "commands/ProgressLine.h"

#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

namespace {

// Used when the terminal does not tell its width.
constexpr size_t AssumedColumns = 80;

size_t TerminalColumns()
{
    // The result is at least 1, so that Draw can subtract one column without wrapping round.
    winsize Size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0)
        return Size.ws_col;
    return AssumedColumns;
}

void WriteAll(const std::string& Text)
{
    for (size_t Done = 0; Done < Text.size();) {
        // A write may take only part of the text, so it goes on from there; an error drops the
        // rest.
        const ssize_t Wrote = ::write(STDERR_FILENO, Text.data() + Done, Text.size() - Done);
        if (Wrote <= 0)
            return;
        Done += static_cast<size_t>(Wrote);
    }
}

} // namespace

void TProgressLine::Start(TText Text)
{
    // Joins an earlier drawer first, since assigning to a std::thread still joinable ends the
    // process. It takes Guard itself, so it must come before the lock below.
    Stop();
    if (!::isatty(STDERR_FILENO))
        return;
    std::lock_guard Lock(Guard);
    Source = std::move(Text);
    Started = std::chrono::steady_clock::now();
    Stopping = false;
    try {
        Drawer = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // Without a thread to draw it, the run shows no progress.
    }
}

void TProgressLine::Stop()
{
    {
        // The lock is let go before the join: the drawer needs Guard to wake and see Stopping.
        // Clearing comes after the join, when nothing can draw again.
        std::lock_guard Lock(Guard);
        Stopping = true;
    }
    Wake.notify_all();
    if (Drawer.joinable())
        Drawer.join();
    std::lock_guard Lock(Guard);
    ClearLocked();
}

void TProgressLine::Write(std::FILE* Stream, const char* Text)
{
    std::lock_guard Lock(Guard);
    ClearLocked();
    std::fputs(Text, Stream);
    std::fflush(Stream);
}

void TProgressLine::Run()
{
    // Guard is released only while waiting, so Source is called with it held and must not call
    // back into this object. A run that stops before ShowAfter draws nothing.
    std::unique_lock Lock(Guard);
    if (Wake.wait_until(Lock, Started + ShowAfter, [this] { return Stopping; }))
        return;
    do
        Draw();
    while (!Wake.wait_for(Lock, RedrawEvery, [this] { return Stopping; }));
}

// The line is written over with spaces, not erased by an escape sequence, so
// that it works on any terminal; the last column stays free, since a
// character written there makes some terminals wrap.
void TProgressLine::Draw()
{
    std::string Text = Source(std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count());
    Text.resize(std::min(Text.size(), TerminalColumns() - 1));
    const size_t Width = Text.size();
    // A shorter text must cover the old one: after 20 columns, a text of 15 gets 5 spaces, then 5
    // backspaces put the cursor back at its end.
    if (Width < Shown)
        Text.append(Shown - Width, ' ');
    WriteAll("\r" + Text + std::string(Text.size() - Width, '\b'));
    Shown = Width;
}

void TProgressLine::ClearLocked()
{
    if (Shown == 0)
        return;
    std::fflush(stdout);
    WriteAll("\r" + std::string(Shown, ' ') + "\r");
    Shown = 0;
}

std::string ByteCountText(double Bytes)
{
    static const char* const Units[] = { "bytes", "kB", "MB", "GB", "TB" };
    size_t Unit = 0;
    // Divides until the value is below 1000 or the last unit is reached: 1500000 becomes 1.5 MB,
    // while 5000 TB stays in TB.
    while (Bytes >= 1000 && Unit + 1 < std::size(Units)) {
        Bytes /= 1000;
        ++Unit;
    }
    char Text[32];
    std::snprintf(Text, sizeof Text, Unit == 0 ? "%.0f %s" : "%.1f %s", Bytes, Units[Unit]);
    return Text;
}

std::string FileProgressText(int64_t Done, int64_t Size, double Seconds)
{
    const std::string Rate = ByteCountText(Seconds > 0 ? static_cast<double>(Done) / Seconds : 0) + "/s";
    if (Size <= 0)
        return ByteCountText(static_cast<double>(Done)) + ", " + Rate;
    // Integer division rounds down, so 999 of 1000 bytes shows 99%, and 100% waits for the last
    // byte.
    return std::to_string(Done * 100 / Size) + "% of " + ByteCountText(static_cast<double>(Size)) + ", " + Rate;
}

std::string BatchProgressText(size_t Finished, int64_t Total, int64_t Bytes)
{
    return std::to_string(Finished) + (Total >= 0 ? " of " + std::to_string(Total) : std::string()) + " files, "
        + ByteCountText(static_cast<double>(Bytes));
}
