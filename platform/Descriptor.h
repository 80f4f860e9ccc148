#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

// An open file descriptor, closed when its owner goes: one owner at a time,
// handed on by moving. -1 holds nothing.
class TDescriptor {
public:
    TDescriptor() = default;
    explicit TDescriptor(int Descriptor) noexcept
        : Handle(Descriptor)
    {
    }
    ~TDescriptor() { Reset(); }
    TDescriptor(TDescriptor&& Other) noexcept
        : Handle(Other.Release())
    {
    }
    TDescriptor& operator=(TDescriptor&& Other) noexcept
    {
        if (this != &Other)
            Reset(Other.Release());
        return *this;
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;

    int Get() const noexcept { return Handle; }
    bool Valid() const noexcept { return Handle >= 0; }
    explicit operator bool() const noexcept { return Valid(); }

    // Gives the descriptor up without closing it.
    int Release() noexcept { return std::exchange(Handle, -1); }

    // Closes what is held and holds Descriptor instead.
    void Reset(int Descriptor = -1) noexcept
    {
        if (Handle >= 0)
            ::close(Handle);
        Handle = Descriptor;
    }

    // Closes what is held; returns 0 or the errno of the close, which for a
    // file written to may be the first report of a failed write.
    int Close() noexcept
    {
        const int Descriptor = Release();
        return Descriptor < 0 || ::close(Descriptor) == 0 ? 0 : errno;
    }

private:
    int Handle = -1;
};
