#pragma once

#include "convert/Bitmap.h"
#include "convert/Conversion.h"
#include "jpeg/JPEGImage.h"
#include "jpeg/LumaEncoder.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TFileStream;
class TReplacingFile;

// The quality every exported picture is encoded with (1 to 100).
inline constexpr int JpegQuality = 30;

// Encodes Bitmap as a baseline JPEG of quality JpegQuality and writes it to
// FileName, replacing an existing file whole or not at all. An empty bitmap
// gives a zero-byte file. Leaves Bitmap as it was.
// Throws EFCreateError, EWriteError or EJPEG.
void SaveBitmapAsJpeg(const TBitmap& Bitmap, const std::string& FileName);

// The threads ConvertStreamToJpeg reads and decides the cells on by default
// while the calling thread encodes; with none it does both in turn.
inline constexpr int DefaultReadingThreads = 2;

// Converts the stream's bytes into the mosaic and writes it as a JPEG to
// FileName, one band of cells at a time, in memory that does not grow with
// the file: the bytes BuildBitmapFromFile, QuantizeCells and SaveBitmapAsJpeg
// write for the same file. The size limit is checked before anything is read
// or created; the target is replaced whole or not at all. Returns the
// picture's size.
// Throws EFOpenError, EReadError, EOutOfMemory, EFCreateError, EWriteError or EJPEG.
TPictureSize ConvertStreamToJpeg(TFileStream& Stream, const std::string& FileName,
                                 int ReadingThreads = DefaultReadingThreads,
                                 TLumaEncoder Encoder = TLumaEncoder::Fast);

// A conversion that other threads may help along by reading its bands.
class THelpedConversion {
public:
    virtual ~THelpedConversion() = default;
    // The bands not yet taken for reading.
    virtual int BandsLeft() const noexcept = 0;
    // Reads bands ahead of the encoder until none is left to take.
    virtual void Help() noexcept = 0;
};

// The conversions of a batch that are running without reading threads of
// their own: a thread of the batch with no file left to convert reads bands
// ahead for one of them, so that the last files finish sooner. The bytes
// written are the same.
class TConversionHelpers {
public:
    // Helps one running conversion until it has no band left to take; false
    // when none wants help.
    bool HelpOne() noexcept;

    // A conversion offers itself, and withdraws once no helper is inside.
    void Open(THelpedConversion* Conversion);
    void Close(THelpedConversion* Conversion) noexcept;

private:
    // A conversion this close to its end is left alone.
    static constexpr int MinimumBandsToHelp = 8;
    static constexpr int MaximumHelpers = 2;
    struct TEntry {
        THelpedConversion* Conversion;
        int Helping;
    };
    std::mutex Guard;
    std::condition_variable Left;
    std::vector<TEntry> Conversions;
};

// ConvertStreamToJpeg without the final Commit: Output gets the written file,
// which replaces its target only once the caller commits it, so that a batch
// may commit several outputs together. A conversion without reading threads
// of its own offers itself to Helpers, when given.
TPictureSize ConvertStreamToUncommittedJpeg(TFileStream& Stream, const std::string& FileName,
                                            std::unique_ptr<TReplacingFile>& Output,
                                            int ReadingThreads = DefaultReadingThreads,
                                            TLumaEncoder Encoder = TLumaEncoder::Fast,
                                            TConversionHelpers* Helpers = nullptr);
