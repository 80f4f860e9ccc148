/*
 * Turns a job's request and the processor count into a thread count, together with the words that
 * explain it. DecideThreads starts from the processors allowed and applies one limit after
 * another, and a limit that changes the count also replaces the reason, so the text names the last
 * limit that took effect. The one-argument overload asks AllowedProcessors for the count first.
 */
#include "platform/Threads.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string ProcessorsReason(const TProcessors& Processors)
{
    std::string Reason = std::to_string(Processors.Count)
        + (Processors.Count == 1 ? " processor may be used" : " processors may be used");
    if (Processors.Limit == TProcessorLimit::Quota)
        Reason += " (CPU quota)";
    else if (Processors.Limit == TProcessorLimit::Affinity)
        Reason += " (CPU affinity)";
    return Reason;
}

// The threads a file of Bytes bytes is worth; at least one.
int64_t ThreadsWorthOf(int64_t Bytes) { return std::max<int64_t>(1, (Bytes + BytesPerThread - 1) / BytesPerThread); }

} // namespace

std::string ShortSizeText(int64_t Bytes)
{
    if (Bytes < 1000)
        return std::to_string(Bytes) + (Bytes == 1 ? " byte" : " bytes");
    const char* const Units[] = { "kB", "MB", "GB", "TB", "PB", "EB" };
    double Value = static_cast<double>(Bytes) / 1000;
    size_t Unit = 0;
    // Each step divides by 1000 and moves one unit up: 3990000 bytes become 3990 kB, then 3.99 MB,
    // shown as "3.9 MB". The bound on Unit keeps the index inside Units.
    for (; Value >= 1000 && Unit + 1 < std::size(Units); ++Unit)
        Value /= 1000;
    char Text[32];
    // One decimal below ten, where it tells sizes apart; never rounded up
    // to a figure the file does not reach.
    if (Value < 10)
        std::snprintf(
            Text, sizeof Text, "%.1f %s", static_cast<double>(static_cast<int>(Value * 10)) / 10, Units[Unit]);
    else
        std::snprintf(Text, sizeof Text, "%d %s", static_cast<int>(Value), Units[Unit]);
    std::string Shown = Text;
    // "1.0 kB" becomes "1 kB"; the space in the pattern ties the match to the end of the number.
    if (const size_t Point = Shown.find(".0 "); Point != std::string::npos)
        Shown.erase(Point, 2);
    return Shown;
}

std::string TThreadDecision::Line() const
{
    return std::to_string(Threads) + (Threads == 1 ? " thread: " : " threads: ") + Reason;
}

TThreadDecision DecideThreads(const TThreadRequest& Request, const TProcessors& Processors)
{
    const int Allowed = std::max(1, Processors.Count);
    TThreadDecision Decision { Allowed, ProcessorsReason(Processors) };
    if (Request.Asked > 0 && Request.Asked <= Allowed)
        Decision = { Request.Asked, "-j " + std::to_string(Request.Asked) };
    else if (Request.Asked > Allowed)
        Decision.Reason += ", fewer than -j " + std::to_string(Request.Asked);
    if (Request.Held && Decision.Threads > HeldPictureMostThreads)
        Decision = { HeldPictureMostThreads,
            "at most " + std::to_string(HeldPictureMostThreads) + " for a picture held in memory" };
    // This divides what the earlier limits left, so it must follow them: 8 threads for 3
    // conversions give 2 each, and 4 for 6 give 1, not 0.
    if (Request.Conversions > 1) {
        const int Shared = Decision.Threads;
        Decision = { std::max(1, Shared / Request.Conversions),
            std::to_string(Shared) + " shared by " + std::to_string(Request.Conversions) + " conversions at once" };
    }
    // A negative size means unknown and sets no limit. With 8 threads left, 3000000 bytes are
    // worth 2, and an empty file still gets 1. The cast cannot overflow, as the value is below
    // Decision.Threads.
    if (Request.Bytes >= 0 && ThreadsWorthOf(Request.Bytes) < Decision.Threads)
        Decision = { static_cast<int>(ThreadsWorthOf(Request.Bytes)), "the file is " + ShortSizeText(Request.Bytes) };
    if (Request.Short)
        Decision = { 1, "memory ran short" };
    return Decision;
}

TThreadDecision DecideThreads(const TThreadRequest& Request) { return DecideThreads(Request, AllowedProcessors()); }

// Bytes stays at -1 here, so size never lowers the result.
int HeldPictureThreads() { return DecideThreads({ .Held = true }).Threads; }
