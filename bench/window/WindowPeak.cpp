// window-peak PID FILE: samples the anonymous memory of process PID until it
// ends or this program is stopped, and keeps in FILE the most it saw, in KiB,
// replaced whole each time it grows, so that a reader never sees half a
// number.

#include "AnonymousPeak.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

void Keep(const std::string& File, long KiB)
{
    const std::string Temporary = File + ".new";
    {
        std::ofstream Out(Temporary);
        Out << KiB << '\n';
    }
    std::rename(Temporary.c_str(), File.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: window-peak PID FILE\n", stderr);
        return 2;
    }
    const std::string Status = std::string("/proc/") + argv[1] + "/status";
    long Peak = 0;
    Keep(argv[2], Peak);
    for (long Now; (Now = AnonymousKiB(Status)) >= 0;) {
        if (Now > Peak)
            Keep(argv[2], Peak = Now);
        std::this_thread::sleep_for(std::chrono::microseconds(AnonymousSampleMicroseconds));
    }
    return 0;
}
