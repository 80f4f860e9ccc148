#pragma once

// What every part of the benchmark shares: units, the clock, medians and the
// progress line on standard error.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr int64_t Megabyte = 1000 * 1000;
inline constexpr double Mebibyte = 1024.0 * 1024.0;
// The memory every streamed job must stay within, in MiB.
inline constexpr double StreamingMemoryTarget = 64.0;
// Every measurement starts with one run that is not counted (run number -1):
// on a virtual machine the first touch of memory the host has not yet given
// the guest costs far more than any later one.
inline constexpr int WarmUpRun = -1;
// Reading pieces, as large as the engine's own.
inline constexpr size_t ReadPiece = size_t { 256 } << 10;

using TClock = std::chrono::steady_clock;

inline double SecondsSince(TClock::time_point Start)
{
    return std::chrono::duration<double>(TClock::now() - Start).count();
}

inline double Median(std::vector<double> Values)
{
    if (Values.empty())
        return 0;
    std::sort(Values.begin(), Values.end());
    const size_t Middle = Values.size() / 2;
    return Values.size() % 2 ? Values[Middle] : (Values[Middle - 1] + Values[Middle]) / 2;
}

inline void Progress(const std::string& Text) { std::fprintf(stderr, "dravik-bench: %s\n", Text.c_str()); }

inline std::string SizeName(int64_t Size)
{
    if (Size >= 1000 * Megabyte && Size % (1000 * Megabyte) == 0)
        return std::to_string(Size / (1000 * Megabyte)) + " GB";
    return std::to_string(Size / Megabyte) + " MB";
}
