#pragma once

// Writing a compressed stream to its file off the coding threads. Internal
// to the export.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

class TReplacingFile;

// Appends the pieces handed to Write to File on a thread of its own, and asks
// the disk to start on them as they come, so that the threads coding never
// wait for the file system and the commit's flush has little left to wait
// for. At most a few pieces wait at a time; Write waits while they are
// many. The first few hundred KiB, all of a small picture, Write appends at
// once, as it does without a thread of its own.
class TBackgroundWriter {
public:
    explicit TBackgroundWriter(TReplacingFile& Target);
    // Finishes first.
    ~TBackgroundWriter();
    TBackgroundWriter(const TBackgroundWriter&) = delete;
    TBackgroundWriter& operator=(const TBackgroundWriter&) = delete;

    // A TByteWriter; Context is the TBackgroundWriter. False once a write
    // failed, or without memory for the piece.
    static bool Write(void* Context, const uint8_t* Bytes, size_t Count) noexcept;

    // Waits until every piece is written and ends the thread; returns 0 or
    // the errno of the first failed write.
    int Finish() noexcept;

private:
    bool StartPast(size_t Count) noexcept;
    void Reserve(size_t Count) noexcept;
    bool Take(const uint8_t* Bytes, size_t Count) noexcept;
    void Drain() noexcept;

    TReplacingFile& File;
    std::mutex Guard;
    std::condition_variable Changed;
    std::deque<std::vector<uint8_t>> Pieces;
    // Written pieces kept for their memory, so that no piece faults fresh
    // pages in.
    std::vector<std::vector<uint8_t>> Spare;
    int Error = 0;
    bool Ending = false;
    size_t SinceWriteBack = 0;
    // Appended so far, and whether the thread could not start.
    size_t Appended = 0;
    bool Unthreaded = false;
    // The file's blocks allocated ahead, up to this offset; whether they
    // cannot be.
    off_t Reserved = 0;
    bool Unreserved = false;
    std::thread Thread;
};
