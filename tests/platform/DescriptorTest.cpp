// The descriptor owner: one owner at a time, each descriptor closed once,
// and a close's failure reported.

#include "platform/Descriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <utility>

namespace {

bool IsOpen(int Descriptor) { return ::fcntl(Descriptor, F_GETFD) >= 0; }

} // namespace

TEST(Descriptor, ClosesOnceWhateverItsOwners)
{
    const int Raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(Raw, 0);
    {
        TDescriptor First(Raw);
        TDescriptor Second(std::move(First));
        EXPECT_FALSE(First.Valid());
        EXPECT_EQ(Second.Get(), Raw);
        TDescriptor Third;
        Third = std::move(Second);
        EXPECT_EQ(Third.Get(), Raw);
        EXPECT_TRUE(IsOpen(Raw));
    }
    EXPECT_FALSE(IsOpen(Raw));

    TDescriptor Replaced(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int Old = Replaced.Get();
    Replaced.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // The new descriptor is opened before the old one is closed.
    EXPECT_NE(Replaced.Get(), Old);
    EXPECT_FALSE(IsOpen(Old));
    const int Given = Replaced.Release();
    EXPECT_FALSE(Replaced.Valid());
    EXPECT_TRUE(IsOpen(Given));
    EXPECT_EQ(TDescriptor(Given).Close(), 0);
    EXPECT_FALSE(IsOpen(Given));
}

TEST(Descriptor, CloseReportsItsFailure)
{
    int Pipe[2] = { -1, -1 };
    ASSERT_EQ(::pipe(Pipe), 0);
    TDescriptor Reader(Pipe[0]);
    TDescriptor Writer(Pipe[1]);
    EXPECT_EQ(Writer.Close(), 0);
    EXPECT_EQ(Writer.Close(), 0);
    // Closed behind its owner's back, the close fails.
    ::close(Pipe[0]);
    EXPECT_EQ(Reader.Close(), EBADF);
}
