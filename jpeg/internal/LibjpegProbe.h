#pragma once

// What the block coder takes from libjpeg, through its public API only: the
// quantized coefficients of 8 x 8 luma blocks, found by compressing a
// picture of them with libjpeg's own scanline coder and reading the result
// back, and the markers and Huffman tables of such a stream. So the coder
// follows whatever the loaded library computes. Internal to the JPEG layer.

#include "jpeg/internal/EntropyCoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Entropy {

enum class TFault { Read, Write, Memory, NotApplicable };

// libjpeg's message code for a fault, as the library's own coder reports it.
int FaultCode(TFault Fault);

// Compresses Count blocks of samples (64 bytes each, row by row) as one gray
// picture at Quality with libjpeg's scanline coder, each block where no
// other block's samples reach it, and reads their quantized luma
// coefficients back, in natural order, into Coefficients (64 a block). The
// stream written goes to Stream unless it is nullptr. Returns 0, libjpeg's
// message code, or FaultCode(NotApplicable) when the stream is not of the
// layout the block coder writes. Never throws.
int ProbeBlocks(
    int Quality, const uint8_t* Samples, size_t Count, int16_t* Coefficients, std::vector<uint8_t>* Stream) noexcept;

// The markers of a stream from SOI to the end of SOS and the components'
// codes, as libjpeg writes them with the export's settings.
struct TStreamLayout {
    std::vector<uint8_t> Header;
    // Where the frame header's height and width lie in Header.
    size_t SizeAt = 0;
    TPictureCodes Codes;
};

// Takes the layout of Stream; false unless it is one baseline Huffman scan of
// Y 2 x 2, Cb 1 x 1 and Cr 1 x 1 of 8-bit samples, without restarts, Cb and
// Cr sharing their tables.
bool ReadStreamLayout(const std::vector<uint8_t>& Stream, TStreamLayout& Layout);

// The markers of Layout for a Width x Height picture. Throws EJPEG as libjpeg
// does for a side it does not write.
void WriteHeaderFor(const TStreamLayout& Layout, int Width, int Height, std::vector<uint8_t>& Header);

} // namespace Entropy
