#pragma once

#include "convert/Conversion.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

struct TPaletteColour {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;
};

// A PNG of up to four colours, two bits a pixel, written a row at a time into
// a file replaced whole or not at all, so that the memory does not grow with
// the picture. libpng compresses the rows with its fixed defaults: the same
// rows give the same bytes. An empty picture gives a zero-byte file.
class TPalettePng {
public:
    static constexpr int Colours = 4;

    // Creates the file beside its target and writes the header.
    // Throws EFCreateError, EOutOfMemory, EWriteError or EPNG.
    TPalettePng(const std::string& FileName, TPictureSize Size, const std::array<TPaletteColour, Colours>& Palette);
    // Without a Commit, the target is left as it was.
    ~TPalettePng();
    TPalettePng(const TPalettePng&) = delete;
    TPalettePng& operator=(const TPalettePng&) = delete;

    // Writes the next row: Size.Width indices into the palette, one byte
    // each. Throws EWriteError or EPNG.
    void WriteRow(const uint8_t* Indices);

    // Ends the picture once every row is written, and replaces the target.
    // Throws EWriteError, EFCreateError or EPNG.
    void Commit();

private:
    struct TState;
    std::unique_ptr<TState> State;
};
