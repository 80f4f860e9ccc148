/*
 * Polls a process's status file on a background thread and keeps the largest RssAnon seen, until
 * the destructor raises the stop flag and joins.
 */
#include "AnonymousPeak.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

long AnonymousKiB(const std::string& StatusFile)
{
    std::ifstream Status(StatusFile);
    if (!Status)
        return -1;
    std::string Line;
    while (std::getline(Status, Line))
        if (Line.rfind("RssAnon:", 0) == 0)
            return std::atol(Line.c_str() + std::strlen("RssAnon:"));
    return 0;
}

// Sampler is declared after both atomics, so they are initialized before its thread uses them.
TAnonymousPeak::TAnonymousPeak(std::string StatusFile)
    : Sampler([this, File = std::move(StatusFile)] {
        while (!Stopping.load()) {
            const long Now = AnonymousKiB(File);
            // Only this thread writes Peak, so a separate load and store suffice.
            if (Now > Peak.load())
                Peak.store(Now);
            std::this_thread::sleep_for(std::chrono::microseconds(AnonymousSampleMicroseconds));
        }
    })
{
}

TAnonymousPeak::~TAnonymousPeak()
{
    Stopping.store(true);
    Sampler.join();
}
