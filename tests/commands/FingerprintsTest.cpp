#include "commands/Fingerprints.h"

#include "TestSupport.h"

#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

using namespace TestSupport;

namespace {

// 30000 bytes make a 100 x 100 picture: a grid of 10 x 10 cells.
constexpr int Side = 100;

// A white grid file with the cells listed black.
TBytes GridFile(const std::vector<std::pair<int, int>>& BlackCells)
{
    TBytes File(static_cast<size_t>(3 * Side * Side), 0xFF);
    for (const auto& [Column, Row] : BlackCells)
        for (int Y = Row * 10; Y < Row * 10 + 10; ++Y)
            for (int X = Column * 10; X < Column * 10 + 10; ++X)
                for (size_t Byte = 0; Byte < 3; ++Byte)
                    File[static_cast<size_t>(Y * Side + X) * 3 + Byte] = 0;
    return File;
}

} // namespace

// The line of a file whose cells are known: its SHA-256 is that of 100 tones,
// all 255 but the 54th, 0 (taken from sha256sum, not from the program).
TEST(InfoLine, OfAKnownInput)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("grid"), GridFile({ { 3, 5 } }));
    WriteBytes(Folder.File("empty"), {});
    EXPECT_EQ(InfoLine("grid", DescribeMosaic(Folder.File("grid"), 1)),
        "{\"name\":\"grid\",\"size\":30000,\"width\":100,\"height\":100,\"columns\":10,\"rows\":10,"
        "\"black_cells\":1,\"cells_sha256\":\"45d17191fdfb5f6cfa4c7ed7b512d3e914b180be270bf239ed83dc1046fb689d\"}\n");
    EXPECT_EQ(InfoLine("a\"\n\xff", DescribeMosaic(Folder.File("empty"), 4)),
        "{\"name\":\"a\\\"\\n\xef\xbf\xbd\",\"name_base64\":\"YSIK/"
        "w==\",\"size\":0,\"width\":0,\"height\":0,\"columns\":0,\"rows\":0,"
        "\"black_cells\":0,\"cells_sha256\":\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"}\n");
    EXPECT_THROW(DescribeMosaic(Folder.File("missing"), 1), EFOpenError);
}

// Descriptions on two threads at once, each on threads of its own, give
// what one at a time gives: nothing is shared between calls.
TEST(InfoLine, TwoCallsAtOnce)
{
    TTempFolder Folder;
    const std::array<std::string, 2> Names = { Folder.File("a"), Folder.File("b") };
    WriteBytes(Names[0], RandomBytes(1 << 20, 7));
    WriteBytes(Names[1], RandomBytes((1 << 20) + 5, 8));
    std::array<std::string, 2> Alone;
    for (size_t Index = 0; Index < Names.size(); ++Index)
        Alone[Index] = InfoLine(Names[Index], DescribeMosaic(Names[Index], 1));
    std::array<std::string, 2> AtOnce;
    std::vector<std::thread> Threads;
    for (size_t Index = 0; Index < Names.size(); ++Index)
        Threads.emplace_back([&, Index] { AtOnce[Index] = InfoLine(Names[Index], DescribeMosaic(Names[Index], 3)); });
    for (std::thread& Thread : Threads)
        Thread.join();
    EXPECT_EQ(AtOnce, Alone);
    EXPECT_NE(Alone[0], Alone[1]);
}

// Each case: the two files, what the comparison found and its line.
TEST(Compare, Verdicts)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("white"), GridFile({}));
    WriteBytes(Folder.File("two black"), GridFile({ { 0, 0 }, { 9, 9 } }));
    WriteBytes(Folder.File("small"), RandomBytes(3000, 4));
    WriteBytes(Folder.File("empty"), {});
    struct TCase {
        std::string First, Second;
        bool Same;
        int64_t Differing, Cells;
        std::string Line;
    };
    const std::vector<TCase> Cases = {
        { "white", "white", true, 0, 100, "" },
        { "white", "two black", false, 2, 100, "white two black differ: 2 of 100 cells (2.0000 %)" },
        { "two black", "white", false, 2, 100, "two black white differ: 2 of 100 cells (2.0000 %)" },
        { "white", "small", false, 0, 0, "white small differ: grids of 10 x 10 and 4 x 4 cells" },
        { "empty", "empty", true, 0, 0, "" },
        { "empty", "white", false, 0, 0, "empty white differ: grids of 0 x 0 and 10 x 10 cells" },
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.First + " | " + Case.Second);
        const TComparison Found = CompareMosaics(Folder.File(Case.First), Folder.File(Case.Second), "", 2);
        EXPECT_EQ(Found.Same(), Case.Same);
        EXPECT_EQ(Found.Differing, Case.Differing);
        EXPECT_EQ(Found.Cells, Case.Cells);
        EXPECT_EQ(ComparisonLine(Case.First, Case.Second, Found), Case.Line);
    }
    EXPECT_THROW(CompareMosaics(Folder.File("white"), Folder.File("missing"), "", 1), EFOpenError);
}

// The share of differing cells as the line gives it, down to one cell of
// grids far larger than a test could make.
TEST(Compare, TheShareOfCells)
{
    const auto Line = [](int64_t Differing, int64_t Cells) {
        TComparison Found;
        Found.Columns[0] = Found.Columns[1] = 1;
        Found.Rows[0] = Found.Rows[1] = 1;
        Found.Differing = Differing;
        Found.Cells = Cells;
        const std::string Text = ComparisonLine("a", "b", Found);
        return Text.substr(Text.find('('));
    };
    EXPECT_EQ(Line(1, 3), "(33.3333 %)");
    EXPECT_EQ(Line(3, 3), "(100.0000 %)");
    EXPECT_EQ(Line(1, 1000000), "(0.0001 %)");
    EXPECT_EQ(Line(1, 1000001), "(less than 0.0001 %)");
    EXPECT_EQ(Line(1, 400000000), "(less than 0.0001 %)");
    // All but one cell is not all of them.
    EXPECT_EQ(Line(2002224, 2002225), "(more than 99.9999 %)");
    EXPECT_EQ(Line(999999, 1000000), "(99.9999 %)");
}
