#pragma once

// The compressor's pieces shared inside the JPEG layer: the error manager,
// the fixed settings and libjpeg's scanline coder. Not for other layers.

#include "jpeg/Encoding.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

// The error manager: error_exit records the code and jumps back to the
// setjmp of the function that started the library call. Those functions own
// nothing with a destructor, so no C++ object is skipped by the jump.
struct TErrorManager {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
};

// Sets up Manager: no message is printed, every error jumps.
void SetUpErrors(TErrorManager& Manager);

// Throws EJPEG naming libjpeg's message Code.
[[noreturn]] void ThrowJpegError(int Code);

// The settings every compression starts from: the library's defaults (JFIF,
// 2x2 luma sampling, Annex K tables), the quality forced to baseline tables,
// and the floating-point DCT. Called inside a compressor's setjmp.
void ApplyFixedSettings(jpeg_compress_struct* Info, int Width, int Height, J_COLOR_SPACE Space, int Quality);

// Appends the bytes to the std::vector<uint8_t> Context points to; false
// when it cannot grow. A TByteWriter.
bool AppendToVector(void* Context, const uint8_t* Bytes, size_t Count);

// Encodes a Width x Height picture whose rows, three-byte pixels in the order
// blue, green, red, come from Supply into Output (emptied first). A zero
// width or height gives no bytes. Throws EJPEG.
void CompressRows(const TJpegSettings& Settings, int Width, int Height, TRowSupplier Supply, void* Context,
    std::vector<uint8_t>& Output);

// The same, returning 0 or libjpeg's message code instead of throwing.
int TryCompressRows(const TJpegSettings& Settings, int Width, int Height, TRowSupplier Supply, void* Context,
    std::vector<uint8_t>& Output) noexcept;

// A picture to compress: its settings, its size and where its rows come from.
struct TCompressJob {
    const TJpegSettings* Settings;
    int Width;
    int Height;
    TRowSupplier Supply;
    void* Context;
};

// The most luma rows a supplier is asked for at a time: one MCU row.
inline constexpr int LumaRowsPerCall = 16;

// CompressLuma on libjpeg's scanline path: the luma widened to three equal
// channels. Throws EJPEG.
void EncodeLumaScanlines(const TCompressJob& Job, TByteWriter Write, void* WriteContext);
