#pragma once

// Whole MCUs of two-tone samples coded once and copied after: a mosaic's MCU
// row is two or three runs of equal rows, and each of its MCUs one of a few
// hundred patterns of cells, so most of a picture is a lookup and a copy of
// bits. Internal to the JPEG layer.

#include "jpeg/internal/EntropyCoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Entropy {

// The McuSide rows of an MCU row as runs of rows given by one pointer.
struct TMcuRuns {
    static constexpr int Most = 4;
    // Bit r is set when row r starts a run.
    uint32_t Starts = 0;
    int Count = 0;
    const uint8_t* First[Most] = {};
};

// Finds the runs of Rows[0 to McuSide - 1]; false when there are more than TMcuRuns::Most.
bool RunsOf(const uint8_t* const* Rows, TMcuRuns& Runs);

// The key of the McuSide x McuSide samples from byte Byte on of the rows of Runs: one
// bit a sample of each run's row, 16 bits a run. False when a sample is
// neither 0 nor 255.
bool KeyOfMcu(const TMcuRuns& Runs, size_t Byte, uint64_t& Key);

// An MCU coded: its four luma blocks and two chroma blocks, all but the DC
// difference of its first block, which depends on the MCU before it.
struct TCodedMcu {
    uint32_t Starts = 0;
    uint64_t Key = 0;
    int FirstDc = 0;
    int LastDc = 0;
    // Its full words in the table's store, and the bits after them.
    size_t Offset = 0;
    size_t Words = 0;
    TBitRun Tail;
};

class TMcuTable {
public:
    // Room for up to half of Slots (a power of two) MCUs.
    explicit TMcuTable(size_t Slots);

    const TCodedMcu* Find(uint32_t Starts, uint64_t Key) const;
    size_t Size() const { return Entries.size(); }
    // Keeps the MCU coded as Bits; returns it, or nullptr when the table is
    // full.
    const TCodedMcu* Keep(uint32_t Starts, uint64_t Key, int FirstDc, int LastDc, const TBitString& Bits);
    // Ends the table, nothing kept after: pads the store with eight words,
    // so that Put may read past the last MCU's.
    void Seal() { Store.resize(Store.size() + 8); }

    // Appends Mcu to Out after the DC difference from Predictor, or with none
    // when First (then First becomes false and FirstDc is set); Predictor
    // becomes the MCU's last DC.
    void Put(const TCodedMcu& Mcu, const TComponentCodes& Luma, bool& First, int& FirstDc, int& Predictor,
        TBitString& Out) const
    {
        Out.MakeRoom(Mcu.Words + 9);
        if (First) {
            FirstDc = Mcu.FirstDc;
            First = false;
        } else {
            const TCodeWord& Difference = Luma.DcDifference(Mcu.FirstDc - Predictor);
            Out.PutShort(Difference.Bits, static_cast<int>(Difference.Length));
        }
        Predictor = Mcu.LastDc;
        if (Mcu.Words <= 8)
            Out.AppendFew(Store.data() + Mcu.Offset, Mcu.Words);
        else
            Out.Append(Store.data() + Mcu.Offset, Mcu.Words);
        Out.PutShort(Mcu.Tail.Bits, static_cast<int>(Mcu.Tail.Length));
    }

private:
    const size_t Slots;
    std::vector<int32_t> EntryOf;
    // Reserved whole, so that no entry moves.
    std::vector<TCodedMcu> Entries;
    std::vector<uint64_t> Store;
};

} // namespace Entropy
