#pragma once

// What the parallel coder takes from libjpeg: the markers from SOI to SOS,
// the Huffman tables and the forward DCT with quantization, all with the
// export's settings. Internal to the JPEG layer.

#include "BlockCoder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Entropy {

// True when this build has the bridge and the libjpeg loaded at run time is
// the one it was built for (see FastLumaCheck).
bool BridgeAvailable();

enum class TFault { Read, Write, Memory, NotApplicable };

// libjpeg's message code for a fault, as the library's own coder reports it.
int FaultCode(TFault Fault);

// Writes the markers from SOI to SOS of a Width x Height picture of Quality
// into Header, as libjpeg writes them before the first raw data, and takes
// the components' Huffman codes. False when libjpeg's settings give a layout
// other than one Huffman scan of Y 2 x 2, Cb and Cr 1 x 1 without restarts.
// Throws EJPEG.
bool WriteHeaderMarkers(int Width, int Height, int Quality, std::vector<uint8_t>& Header, TPictureCodes& Codes);

// libjpeg's forward DCT and quantization of luma blocks, on a compressor of
// its own: one per thread.
class TLumaTransform {
public:
    TLumaTransform();
    ~TLumaTransform();
    TLumaTransform(const TLumaTransform&) = delete;
    TLumaTransform& operator=(const TLumaTransform&) = delete;

    // Returns 0 or libjpeg's message code.
    int Start(int Width, int Height, int Quality);

    // A TForwardTransform; Context is the started TLumaTransform.
    static void Forward(void* Context, const uint8_t* const* Rows, int Column, int16_t* Coefficients);

private:
    struct TState;
    std::unique_ptr<TState> State;
};

} // namespace Entropy
