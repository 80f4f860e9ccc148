// Parts of the entropy-coded segment placed one by one at their offsets make
// the bytes of the whole run of bits stuffed at once.

#include "LumaPictures.h"
#include "TestSupport.h"

#include "jpeg/internal/EntropyCoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace Entropy;
using namespace TestSupport;

namespace {

// The plain model: bit by bit into bytes, a zero byte after every 0xFF, the
// last byte padded with ones, then EOI.
TBytes StuffedWhole(const std::vector<bool>& Bits)
{
    TBytes Bytes;
    for (size_t At = 0; At < Bits.size(); At += 8) {
        unsigned Byte = 0;
        for (size_t Bit = At; Bit < At + 8; ++Bit)
            Byte = Byte << 1 | (Bit < Bits.size() ? unsigned { Bits[Bit] } : 1u);
        Bytes.push_back(static_cast<uint8_t>(Byte));
        if (Byte == 0xFF)
            Bytes.push_back(0);
    }
    Bytes.push_back(0xFF);
    Bytes.push_back(0xD9);
    return Bytes;
}

void Append(std::vector<bool>& Bits, uint64_t Value, int Count)
{
    for (int Bit = Count - 1; Bit >= 0; --Bit)
        Bits.push_back((Value >> Bit & 1) != 0);
}

} // namespace

// Parts of 0 to 400 bits, put in runs of 1 to 64, first codes of 0 to 27
// bits, and content where most bytes are 0xFF.
TEST(Placement, PartsAtTheirOffsetsMakeTheWholeStream)
{
    std::mt19937_64 Random(7);
    for (int Case = 0; Case < 300; ++Case) {
        SCOPED_TRACE(Case);
        const bool MostlyOnes = Case % 2 == 0;
        std::vector<bool> Whole;
        TBytes Placed;
        TBitRun Carried;
        const int Parts = 1 + static_cast<int>(Random() % 6);
        for (int Part = 0; Part < Parts; ++Part) {
            const auto FirstLength = static_cast<uint32_t>(Random() % 28);
            const TCodeWord First { static_cast<uint32_t>(Random() & ((uint64_t { 1 } << FirstLength) - 1)),
                FirstLength };
            Append(Whole, First.Bits, static_cast<int>(First.Length));
            TBitString Bits;
            // A quarter of the parts shorter than a word, some shorter than a byte.
            const uint64_t Longest = Random() % 4 == 0 ? 12 : 401;
            for (int Left = static_cast<int>(Random() % Longest); Left > 0;) {
                const int Count = std::min(Left, 1 + static_cast<int>(Random() % 64));
                uint64_t Value = MostlyOnes ? ~(Random() & Random() & Random()) : Random();
                Value = Count == 64 ? Value : Value & ((uint64_t { 1 } << Count) - 1);
                Bits.Put(Value, Count);
                Append(Whole, Value, Count);
                Left -= Count;
            }
            TPlacedPart Bytes;
            ASSERT_TRUE(PlacePart(Carried, First, Bits, Bytes));
            Placed.insert(Placed.end(), Bytes.Bytes.get(), Bytes.Bytes.get() + Bytes.Size);
            Carried = CarriedPast(Carried, First, Bits);
        }
        ASSERT_TRUE(FinishSegment(Carried, AppendBytes, &Placed));
        EXPECT_TRUE(Placed == StuffedWhole(Whole));
    }
}

// The bit string's branchless appends leave what its plain ones leave: runs
// of short codes and of whole words in every mix, at every offset in a word.
TEST(Placement, BranchlessAppendsMatchPlainOnes)
{
    std::mt19937_64 Random(11);
    for (int Case = 0; Case < 200; ++Case) {
        SCOPED_TRACE(Case);
        TBitString Plain;
        TBitString Branchless;
        for (int Step = 0; Step < 40; ++Step) {
            Branchless.MakeRoom(9);
            if (Random() % 3 == 0) {
                uint64_t Words[8];
                for (uint64_t& Word : Words)
                    Word = Random();
                const auto Count = static_cast<size_t>(Random() % 9);
                Plain.Append(Words, Count);
                Branchless.AppendFew(Words, Count);
            } else {
                const auto Count = static_cast<int>(Random() % 64);
                const uint64_t Value = Random() & ((uint64_t { 1 } << Count) - 1);
                Plain.Put(Value, Count);
                Branchless.PutShort(Value, Count);
            }
            ASSERT_EQ(Branchless.Size(), Plain.Size());
        }
        EXPECT_TRUE(std::equal(Plain.FullWords().begin(), Plain.FullWords().end(), Branchless.FullWords().begin()));
        EXPECT_EQ(Branchless.Tail(), Plain.Tail());
        if (Plain.Size() >= 37) {
            EXPECT_EQ(Branchless.Last(37), Plain.Last(37));
        }
    }
}
