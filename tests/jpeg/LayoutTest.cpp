// The layout check of the coder's probe: it takes the markers and tables of
// the one stream layout the coder writes, and refuses every other, so that
// libjpeg codes where the loaded library writes something else.

#include "TestSupport.h"

#include "jpeg/internal/LibjpegProbe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TestSupport;

namespace {

// cjpeg's stream of a small gray picture with Options.
TBytes CjpegStream(const TTempFolder& Folder, const std::vector<std::string>& Options)
{
    const std::string Header = "P6\n37 23\n255\n";
    TBytes Ppm(Header.begin(), Header.end());
    for (int Pixel = 0; Pixel < 37 * 23; ++Pixel)
        Ppm.insert(Ppm.end(), 3, static_cast<uint8_t>(Pixel % 7 == 0 ? 0 : 255));
    WriteBytes(Folder.File("in.ppm"), Ppm);
    std::vector<std::string> Arguments = { "-quality", "30", "-dct", "float" };
    Arguments.insert(Arguments.end(), Options.begin(), Options.end());
    Arguments.insert(Arguments.end(), { "-outfile", Folder.File("out.jpg"), Folder.File("in.ppm") });
    const TProgramResult Run = RunProgram(DRAVIK_CJPEG, Arguments);
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    return ReadBytes(Folder.File("out.jpg"));
}

} // namespace

TEST(StreamLayout, TakesTheBaselineLayoutAndRefusesEveryOther)
{
    TTempFolder Folder;
    const struct {
        std::vector<std::string> Options;
        bool Taken;
    } Cases[] = {
        { {}, true },
        { { "-restart", "1" }, false },
        { { "-progressive" }, false },
        { { "-arithmetic" }, false },
        { { "-sample", "1x1" }, false },
        { { "-grayscale" }, false },
        { { "-optimize" }, true },
    };
    for (const auto& Case : Cases) {
        std::string Shown;
        for (const std::string& Option : Case.Options)
            Shown += Option + " ";
        SCOPED_TRACE(Shown);
        const TBytes Stream = CjpegStream(Folder, Case.Options);
        ASSERT_GT(Stream.size(), 100u);
        Entropy::TStreamLayout Layout;
        EXPECT_EQ(Entropy::ReadStreamLayout(Stream, Layout), Case.Taken);
    }
    // The frame's size is patched where the frame header holds it.
    Entropy::TStreamLayout Layout;
    ASSERT_TRUE(Entropy::ReadStreamLayout(CjpegStream(Folder, {}), Layout));
    std::vector<uint8_t> Header;
    Entropy::WriteHeaderFor(Layout, 0x1234, 0x0567, Header);
    EXPECT_EQ(Header.size(), Layout.Header.size());
    EXPECT_EQ(Header[Layout.SizeAt - 5], 0xFF);
    EXPECT_EQ(Header[Layout.SizeAt - 4], 0xC0);
    EXPECT_EQ(std::vector<uint8_t>(Header.begin() + static_cast<long>(Layout.SizeAt),
                  Header.begin() + static_cast<long>(Layout.SizeAt) + 4),
        (std::vector<uint8_t> { 0x05, 0x67, 0x12, 0x34 }));
}
