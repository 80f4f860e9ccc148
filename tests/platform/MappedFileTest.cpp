// A mapped file's pages leave the process's page tables only once every byte
// of their stretch has been given up, and stay readable after.

#include "TestSupport.h"

#include "platform/MappedFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace TestSupport;

namespace {

constexpr int64_t MiB = int64_t { 1 } << 20;
constexpr int64_t Stretch = 16 * MiB;

// The resident KiB of this process's mapping that starts at Start.
long ResidentKib(const void* Start)
{
    char Head[32];
    std::snprintf(Head, sizeof Head, "%lx-", reinterpret_cast<unsigned long>(Start));
    std::ifstream Maps("/proc/self/smaps");
    bool Inside = false;
    for (std::string Line; std::getline(Maps, Line);) {
        if (Line.rfind(Head, 0) == 0)
            Inside = true;
        else if (Inside && Line.rfind("Rss:", 0) == 0)
            return std::stol(Line.substr(4));
    }
    return -1;
}

// Reads a byte of every page of [From, To).
unsigned Touch(const uint8_t* Bytes, int64_t From, int64_t To)
{
    unsigned Sum = 0;
    for (int64_t At = From; At < To; At += 4096)
        Sum += static_cast<const volatile uint8_t*>(Bytes)[At];
    return Sum;
}

} // namespace

TEST(MappedFile, PagesGoOnceTheirWholeStretchIsGivenUp)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("sparse.bin");
    const int Handle = ::open(Name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(Handle, 0);
    const int64_t Size = Stretch + 3 * MiB;
    ASSERT_EQ(::ftruncate(Handle, Size), 0);
    const uint8_t Mark = 0x5A;
    ASSERT_EQ(::pwrite(Handle, &Mark, 1, Stretch - 1), 1);
    TMappedFile File;
    ASSERT_TRUE(File.Map(Handle, Size));
    const uint8_t* Bytes = File.Data();
    Touch(Bytes, 0, Size);
    ASSERT_GE(ResidentKib(Bytes), Stretch / 1024);

    // Half the stretch given up, and a piece of it twice: nothing goes.
    File.Release(0, static_cast<size_t>(Stretch / 2 - MiB));
    EXPECT_GE(ResidentKib(Bytes), Stretch / 1024);
    // The rest in pieces that run into the next stretch, past the end too.
    File.Release(Stretch / 2 - MiB, static_cast<size_t>(MiB));
    File.Release(Stretch / 2, static_cast<size_t>(Stretch / 2 + MiB));
    const long Left = ResidentKib(Bytes);
    EXPECT_LE(Left, 4 * 1024) << "the first stretch is still mapped";
    // The second stretch, given up in part, stays.
    EXPECT_GE(Left, 2 * 1024);
    File.Release(Stretch + MiB, static_cast<size_t>(4 * MiB));
    EXPECT_EQ(ResidentKib(Bytes), 0);
    // What went is read anew.
    EXPECT_EQ(Bytes[Stretch - 1], Mark);
    ::close(Handle);
}
