#include "platform/Wait.h"

#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
    "the futex works on the atomic's own int");

void WaitWhileEqual(const std::atomic<int>& Value, int Expected) noexcept
{
    // The kernel compares the value again under its own lock, so a wake
    // between the caller's load and this call is not lost.
    ::syscall(SYS_futex, reinterpret_cast<const int*>(&Value), FUTEX_WAIT_PRIVATE, Expected, nullptr, nullptr, 0);
}

void WakeAll(std::atomic<int>& Value) noexcept
{
    ::syscall(SYS_futex, reinterpret_cast<int*>(&Value), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
