/*
 * Turns a file's byte count into picture dimensions, with the limit checked before the narrowing
 * to int.
 */
#include "convert/PictureSize.h"

#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <cmath>
#include <string>

int64_t PixelCountFor(int64_t FileSize) { return FileSize / 3 + (FileSize % 3 != 0 ? 1 : 0); }

TPictureSize PictureSizeFor(int64_t FileSize)
{
    const int64_t Count = PixelCountFor(FileSize);
    const auto Side = static_cast<int64_t>(std::llround(std::sqrt(static_cast<double>(Count))));
    // Rounding down can leave the square short, and one more row then suffices: 16 bytes give
    // Count 6, Side 2 and height 3.
    const int64_t Height = Side * Side < Count ? Side + 1 : Side;
    return { static_cast<int>(Side), static_cast<int>(Height) };
}

TPictureSize PictureSizeOf(const TFileStream& Stream)
{
    if (Stream.Size() > MaxInputSize)
        throw EFOpenError(FileErrorMessage(ConvertErrorFormat, Stream.FileName(),
            "The file is too large to convert: the limit is " + std::to_string(MaxInputSize) + " bytes"));
    return PictureSizeFor(Stream.Size());
}
