#pragma once

// What every PNG the export writes shares: libpng's error discipline and its
// output gathered into large writes to a replaced file. Internal to the
// export.

#include "platform/SafeFile.h"

#include <png.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The file is written in pieces of this size.
inline constexpr size_t OutputBytes = 256 * 1024;

// Gathers libpng's small writes into large ones.
struct TPngOutput {
    TReplacingFile* File;
    std::vector<uint8_t> Buffer;
    int Error = 0;

    bool Flush() noexcept
    {
        if (Error == 0 && !Buffer.empty())
            Error = File->Append(Buffer.data(), Buffer.size());
        Buffer.clear();
        return Error == 0;
    }
};

// What the libpng calls of one conversion share: the structures, the output
// and the library's message after a failure.
struct TPngJob {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    TPngOutput* Output = nullptr;
    std::array<char, 200> Message {};
};

// libpng's write function: appends to the job's output, which must have
// been given its capacity, and jumps out when writing fails.
void WriteToOutput(png_structp Png, png_bytep Data, size_t Length);
void FlushOutput(png_structp Png);

// Owns the libpng structures of one conversion; their error handler records
// libpng's message in Job and jumps back to the setjmp of the call that
// failed.
class TPngWriter {
public:
    explicit TPngWriter(TPngJob& Shared);
    ~TPngWriter();
    TPngWriter(const TPngWriter&) = delete;
    TPngWriter& operator=(const TPngWriter&) = delete;

    bool Created() const { return Job.Png && Job.Info; }

private:
    TPngJob& Job;
};

// After a libpng call of Job failed: throws the output's EWriteError when
// writing failed, else EPNG with libpng's message.
[[noreturn]] void ThrowPngFailure(const TPngJob& Job, const std::string& FileName);
