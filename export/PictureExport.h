#pragma once

#include "export/PictureFormat.h"
#include "export/Streaming.h"

#include <string>

class TFileStream;

// ".jpg", ".png" or ".npy".
const char* ExtensionOf(TPictureFormat Format);

// The format of a single output named Output when no format is asked for:
// PNG for a name ending in ".png" in any case, as most image converters
// decide, the cells' array for one ending in ".npy", else JPEG.
TPictureFormat FormatFromName(const std::string& Output);

// How a picture of Format is encoded with Options, for a verbose line: a
// JPEG by the path ChooseJpegPath chooses, and why.
std::string EncoderOf(TPictureFormat Format, const TStreamExportOptions& Options);

// Converts the stream's bytes into a picture of Format written to FileName,
// left to the caller to commit; see ConvertStreamToUncommittedJpeg and
// ConvertStreamToUncommittedPng.
TUncommittedPicture ConvertStreamToUncommittedPicture(
    TFileStream& Stream, const std::string& FileName, TPictureFormat Format, const TStreamExportOptions& Options);
