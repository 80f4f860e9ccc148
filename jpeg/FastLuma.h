#pragma once

// The fast luma path: the luma plane and constant chroma handed to libjpeg as
// raw data, its forward DCT behind a cache of blocks. It reaches into the
// library's internals, so it is used only when the library loaded at run time
// is the one it was built for. Not for other layers.

#include "jpeg/Compressor.h"

#include <cstdint>
#include <string>
#include <string_view>

// The fast path reaches into the library's forward DCT, whose interface is
// internal; it is built only for the versions whose internals it was checked
// against, and every other build keeps the scanline path.
#if __has_include(<jpegint.h>) && JPEG_LIB_VERSION == 62 && defined(LIBJPEG_TURBO_VERSION_NUMBER)                    \
    && LIBJPEG_TURBO_VERSION_NUMBER >= 2000000 && LIBJPEG_TURBO_VERSION_NUMBER < 3000000
#define DRAVIK_FAST_ENCODER 1
#endif

// What the check of the loaded library found.
enum class TFastLumaCheck {
    Fits,
    NotBuilt, // this build has no fast path
    OtherVersion, // not the libjpeg-turbo version the fast path was built with
    OtherLayout, // the compress struct has another size
    OtherDct, // the forward DCT is not where the fast path patches it
    OtherBytes, // a probe picture came out other than on the scanline path
};

// The check, made once per process and remembered.
TFastLumaCheck FastLumaCheck();

// True when FastLumaCheck() fits and the fast path is not switched off.
bool FastLumaUsable();

// Switches the fast path off (for tests: the scanline path must give the
// same bytes) or back on, where the check allows it.
void SetFastLumaSwitchedOff(bool Off);

// The version in a text of the library's "libjpeg-turbo version 2.1.5
// (build ...)" form; empty when Text has none.
std::string LibraryVersionIn(std::string_view Text);

// True when Address lies in the code of the loaded object (the library, or
// the program it is linked into) that holds the library whose error manager
// Errors is.
bool InLibraryCode(const jpeg_error_mgr& Errors, uintptr_t Address);

// Whether the fast path makes sure the forward DCT it patches is the
// library's, failing with JERR_NOT_COMPILED where it is not.
enum class TDctCheck { Unchecked, Checked };

// The fast path's compression of Job into Destination. Returns 0 on success
// or libjpeg's message code. Only where this build has the fast path.
int RunFastLuma(jpeg_compress_struct* Info, TErrorManager* Errors, jpeg_destination_mgr* Destination,
    const TCompressJob* Job, TDctCheck Check);
