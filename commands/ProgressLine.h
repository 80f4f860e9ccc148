#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// One line on the terminal that tells how a long run is going. It shows only
// when standard error is a terminal, first after ShowAfter, is redrawn a few
// times a second, is cut to the terminal's width so that it never wraps, and
// is cleared before any other output and at the end.
class TProgressLine {
public:
    // The line's text for the seconds since the start, plain ASCII.
    using TText = std::function<std::string(double Seconds)>;

    static constexpr std::chrono::milliseconds ShowAfter { 500 };
    static constexpr std::chrono::milliseconds RedrawEvery { 200 };

    TProgressLine() = default;
    ~TProgressLine() { Stop(); }
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    // Starts drawing Text; nothing happens unless standard error is a terminal.
    void Start(TText Text);
    // Stops and clears the line.
    void Stop();

    // Writes Text to Stream as output of its own, the line cleared first.
    void Write(std::FILE* Stream, const char* Text);
    // Runs Print, which writes output of its own, with the line cleared and
    // not redrawn meanwhile.
    template <typename TPrint> void Quiet(TPrint Print)
    {
        std::lock_guard Lock(Guard);
        ClearLocked();
        Print();
    }

private:
    void Run();
    void Draw();
    void ClearLocked();

    std::mutex Guard;
    std::condition_variable Wake;
    std::thread Drawer;
    TText Source;
    std::chrono::steady_clock::time_point Started;
    bool Stopping = false;
    // The width of what stands on the terminal now, 0 when nothing does.
    size_t Shown = 0;
};

// "12.3 MB": a count of bytes in decimal units, for a progress line.
std::string ByteCountText(double Bytes);

// One file: "42% of 1.0 GB, 350.2 MB/s", or "12.0 MB, 350.2 MB/s" when its
// size is not known (Size <= 0).
std::string FileProgressText(int64_t Done, int64_t Size, double Seconds);

// A batch: "12 of 500 files, 312.4 MB", or "12 files, 312.4 MB" while the
// total is not known (Total < 0).
std::string BatchProgressText(size_t Finished, int64_t Total, int64_t Bytes);
