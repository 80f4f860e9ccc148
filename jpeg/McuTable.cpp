/*
 * Recognizes MCUs made only of black and white samples and keeps their coded bits for reuse.
 * RunsOf folds rows given by the same pointer into runs, KeyOfMcu packs the runs' samples into 64
 * bits, and the run starts together with that key find the entry in an open-addressing hash table.
 * The coded words of all entries lie in one common store.
 */
#include "jpeg/internal/McuTable.h"

#include <cstring>

namespace Entropy {

namespace {

constexpr uint64_t HighBits = 0x8080808080808080ULL;

// The eight samples at Bytes as eight bits, the first the lowest; false
// when one is neither 0 nor 255.
bool TwoToneBits(const uint8_t* Bytes, uint64_t& Bits)
{
    uint64_t Line = 0;
    std::memcpy(&Line, Bytes, sizeof Line);
    const uint64_t Ones = (Line & HighBits) >> 7;
    // The product moves the low bit of byte i to bit 56 + i, so bytes 255, 0, 255 and five zeros
    // give 5. A sample of 200 yields a one but fails the comparison below, as 200 is not 255.
    Bits = (Ones * 0x0102040810204080ULL) >> 56;
    return Line == Ones * 0xFF;
}

size_t SlotOf(uint32_t Starts, uint64_t Key, size_t Slots)
{
    // The mask requires Slots to be a power of two.
    return static_cast<size_t>(((Key ^ (uint64_t { Starts } << 48)) * 0x9E3779B97F4A7C15ULL) >> 40) & (Slots - 1);
}

} // namespace

bool RunsOf(const uint8_t* const* Rows, TMcuRuns& Runs)
{
    Runs.Starts = 0;
    Runs.Count = 0;
    for (int Row = 0; Row < McuSide; ++Row) {
        // Pointers are compared, not samples: equal rows at different addresses start separate
        // runs. Pointers changing only at row 10 give Starts 0x401 and two runs.
        if (Row > 0 && Rows[Row] == Rows[Row - 1])
            continue;
        if (Runs.Count == TMcuRuns::Most)
            return false;
        Runs.Starts |= uint32_t { 1 } << Row;
        Runs.First[Runs.Count++] = Rows[Row];
    }
    return true;
}

bool KeyOfMcu(const TMcuRuns& Runs, size_t Byte, uint64_t& Key)
{
    static_assert(McuSide == 16 && TMcuRuns::Most * McuSide <= 64, "a key holds every run's samples");
    Key = 0;
    for (int Run = 0; Run < Runs.Count; ++Run) {
        uint64_t Left = 0;
        uint64_t Right = 0;
        if (!TwoToneBits(Runs.First[Run] + Byte, Left) || !TwoToneBits(Runs.First[Run] + Byte + 8, Right))
            return false;
        Key |= (Left | Right << 8) << (McuSide * Run);
    }
    return true;
}

TMcuTable::TMcuTable(size_t TableSlots)
    : Slots(TableSlots)
    , EntryOf(TableSlots, -1)
{
    // Keep stops at this many entries, so probing always meets an empty slot and ends, and adding
    // an entry never moves those already handed out.
    Entries.reserve(Slots / 2);
    // A mosaic's MCUs take a few words each.
    Store.reserve(Slots * 4);
}

const TCodedMcu* TMcuTable::Find(uint32_t Starts, uint64_t Key) const
{
    for (size_t Slot = SlotOf(Starts, Key, Slots); EntryOf[Slot] >= 0; Slot = (Slot + 1) & (Slots - 1)) {
        const TCodedMcu& Mcu = Entries[static_cast<size_t>(EntryOf[Slot])];
        if (Mcu.Key == Key && Mcu.Starts == Starts)
            return &Mcu;
    }
    return nullptr;
}

const TCodedMcu* TMcuTable::Keep(uint32_t Starts, uint64_t Key, int FirstDc, int LastDc, const TBitString& Bits)
{
    if (const TCodedMcu* Kept = Find(Starts, Key))
        return Kept;
    if (Entries.size() >= Slots / 2)
        return nullptr;
    size_t Slot = SlotOf(Starts, Key, Slots);
    while (EntryOf[Slot] >= 0)
        Slot = (Slot + 1) & (Slots - 1);
    EntryOf[Slot] = static_cast<int32_t>(Entries.size());
    TCodedMcu& Mcu = Entries.emplace_back();
    Mcu.Starts = Starts;
    Mcu.Key = Key;
    Mcu.FirstDc = FirstDc;
    Mcu.LastDc = LastDc;
    Mcu.Offset = Store.size();
    Mcu.Words = Bits.FullWords().size();
    Mcu.Tail = { Bits.Tail(), static_cast<uint32_t>(Bits.TailBits()) };
    Store.insert(Store.end(), Bits.FullWords().begin(), Bits.FullWords().end());
    return &Mcu;
}

} // namespace Entropy
