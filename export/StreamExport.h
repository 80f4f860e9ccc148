#pragma once

#include "convert/Conversion.h"
#include "jpeg/LumaEncoder.h"
#include "platform/Parallel.h"
#include "platform/SafeFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class TFileStream;

// The threads besides the calling one that a streaming export reads, decides
// the cells and codes on by default: with the parallel coder all of them do
// all three, else they read ahead of the calling thread, which encodes. With
// none the calling thread does everything in turn.
inline constexpr int DefaultReadingThreads = MaxStageThreads - 1;

// A conversion that other threads may help along by reading its bands.
class THelpedConversion {
public:
    virtual ~THelpedConversion() = default;
    // The bands not yet taken for reading.
    virtual int BandsLeft() const noexcept = 0;
    // Reads bands ahead of the encoder until none is left to take. False
    // when the calling thread could not help at all (it had not the memory
    // to, or no helper's place was free): it is not to try this conversion
    // again.
    virtual bool Help() noexcept = 0;
};

// Where a conversion without reading threads of its own offers itself to
// threads that would otherwise idle. Close returns once no helper is inside.
class THelpDesk {
public:
    virtual void Open(THelpedConversion* Conversion) = 0;
    virtual void Close(THelpedConversion* Conversion) noexcept = 0;

protected:
    ~THelpDesk() = default;
};

struct TStreamExportOptions {
    int ReadingThreads = DefaultReadingThreads;
    TLumaEncoder Encoder = TLumaEncoder::Fast;
    // Offered the conversion when it has no reading threads; may be null.
    THelpDesk* Helpers = nullptr;
    // Counts the input's bytes as their bands are converted, so that another
    // thread may show the progress; may be null. Several conversions may
    // share one count.
    std::atomic<int64_t>* BytesDone = nullptr;
};

// Adds to BytesDone, when given, the input's bytes that band Band of
// Picture holds: all the bands of a file together hold its Size bytes.
void CountBandBytes(std::atomic<int64_t>* BytesDone, int64_t Size, TPictureSize Picture, int Band);

// A written picture whose file replaces its target only once committed.
struct TUncommittedPicture {
    TPictureSize Picture;
    std::unique_ptr<TReplacingFile> File;
};
using TUncommittedJpeg = TUncommittedPicture;

// Converts the stream's bytes into the mosaic and writes it as a JPEG to
// FileName, one band of cells at a time, in memory that does not grow with
// the file: the bytes BuildBitmapFromFile, QuantizeCells and SaveBitmapAsJpeg
// write for the same file. The size limit is checked before anything is read
// or created. The file is left to the caller to commit, so that a batch may
// commit several together; dropped, it leaves the target as it was.
// Throws EFOpenError, EReadError, EOutOfMemory, EFCreateError, EWriteError or EJPEG.
TUncommittedJpeg ConvertStreamToUncommittedJpeg(
    TFileStream& Stream, const std::string& FileName, const TStreamExportOptions& Options = {});

// ConvertStreamToUncommittedJpeg followed by the commit: the target is
// replaced whole or not at all. Returns the picture's size.
TPictureSize ConvertStreamToJpeg(
    TFileStream& Stream, const std::string& FileName, const TStreamExportOptions& Options = {});
