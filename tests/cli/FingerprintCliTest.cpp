#include "PngDecode.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

const std::string Converter = DRAVIK_CONVERT;

// 30000 bytes make a 100 x 100 picture: a grid of 10 x 10 cells.
constexpr int Side = 100;
constexpr size_t GridFileSize = 3 * Side * Side;

// A white file, every cell white.
TBytes WhiteFile() { return TBytes(GridFileSize, 0xFF); }

// Makes every pixel of cell (Column, Row) of a grid file black.
void Blacken(TBytes& File, int Column, int Row)
{
    for (int Y = Row * 10; Y < Row * 10 + 10; ++Y)
        for (int X = Column * 10; X < Column * 10 + 10; ++X)
            for (size_t Byte = 0; Byte < 3; ++Byte)
                File[static_cast<size_t>(Y * Side + X) * 3 + Byte] = 0;
}

TBytes WithBlackCell(int Column, int Row)
{
    TBytes File = WhiteFile();
    Blacken(File, Column, Row);
    return File;
}

// The pixels of a PNG as red, green and blue bytes, through libpng's reader.
std::vector<uint8_t> RgbOf(const TBytes& Png, int& Width, int& Height)
{
    png_image Image {};
    Image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> Pixels;
    if (!png_image_begin_read_from_memory(&Image, Png.data(), Png.size())) {
        ADD_FAILURE() << "libpng: " << Image.message;
        return Pixels;
    }
    Image.format = PNG_FORMAT_RGB;
    Pixels.resize(PNG_IMAGE_SIZE(Image));
    if (!png_image_finish_read(&Image, nullptr, Pixels.data(), 0, nullptr))
        ADD_FAILURE() << "libpng: " << Image.message;
    Width = static_cast<int>(Image.width);
    Height = static_cast<int>(Image.height);
    return Pixels;
}

// A shell command run in Folder with the converter as $C.
TProgramResult RunShell(const std::string& Command, const TTempFolder& Folder)
{
    return RunProgram("/bin/sh", { "-c", "C=\"$0\"; " + Command, Converter }, Folder.Path().string());
}

std::string HexSha256(const std::string& FileName)
{
    const TProgramResult Sum = RunProgram("/usr/bin/sha256sum", { FileName });
    EXPECT_EQ(Sum.ExitCode, 0);
    return Sum.Out.substr(0, 64);
}

} // namespace

// Each case: the two files, the line printed and the exit status.
TEST(Compare, OneLineAndTheExitStatusOfCmp)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("white"), WhiteFile());
    WriteBytes(Folder.File("white copy"), WhiteFile());
    WriteBytes(Folder.File("one black"), WithBlackCell(3, 5));
    WriteBytes(Folder.File("small"), RandomBytes(3000, 4));
    WriteBytes(Folder.File("empty"), {});
    WriteBytes(Folder.File("empty too"), {});
    struct TCase {
        std::string First, Second, Out;
        int Status;
    };
    const std::vector<TCase> Cases = {
        { "white", "white copy", "", 0 },
        { "white", "one black", "white one black differ: 1 of 100 cells (1.0000 %)\n", 1 },
        { "one black", "white", "one black white differ: 1 of 100 cells (1.0000 %)\n", 1 },
        { "white", "small", "white small differ: grids of 10 x 10 and 4 x 4 cells\n", 1 },
        { "empty", "empty too", "", 0 },
        { "empty", "white", "empty white differ: grids of 0 x 0 and 10 x 10 cells\n", 1 },
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.First + " | " + Case.Second);
        const TProgramResult Result
            = RunProgram(Converter, { "--compare", Case.First, Case.Second }, Folder.Path().string());
        EXPECT_EQ(Result.ExitCode, Case.Status);
        EXPECT_EQ(Result.Out, Case.Out);
        EXPECT_EQ(Result.Err, "");
    }
    const TProgramResult Missing = RunProgram(Converter, { "--compare", "white", "missing" }, Folder.Path().string());
    EXPECT_EQ(Missing.ExitCode, 2);
    EXPECT_EQ(Missing.Out, "");
    EXPECT_EQ(Missing.Err,
        "dravik-convert: Cannot open file \"" + Folder.File("missing") + "\". No such file or directory.\n");
    // Standard input for either file.
    const TProgramResult Piped = RunShell("cat 'one black' | $C --compare white -", Folder);
    EXPECT_EQ(Piped.ExitCode, 1);
    EXPECT_EQ(Piped.Out, "white - differ: 1 of 100 cells (1.0000 %)\n");
    EXPECT_EQ(RunShell("$C --compare - white <'white copy'", Folder).ExitCode, 0);
    EXPECT_EQ(RunShell("$C --compare - - <white", Folder).ExitCode, 2);
}

// The difference: one pixel a cell, white and black where both agree, red
// where only the first is black, blue where only the second is.
TEST(Compare, TheDifferencePictureMarksTheCell)
{
    TTempFolder Folder;
    TBytes First = WithBlackCell(0, 0);
    Blacken(First, 3, 5);
    TBytes Second = WithBlackCell(0, 0);
    Blacken(Second, 9, 9);
    WriteBytes(Folder.File("a"), First);
    WriteBytes(Folder.File("b"), Second);
    WriteBytes(Folder.File("diff.png"), { 1, 2, 3 });
    const TProgramResult Result
        = RunProgram(Converter, { "--compare", "a", "b", "--diff", "diff.png" }, Folder.Path().string());
    EXPECT_EQ(Result.ExitCode, 1) << Result.Err;
    EXPECT_EQ(Result.Out, "a b differ: 2 of 100 cells (2.0000 %)\n");
    int Width = 0;
    int Height = 0;
    const std::vector<uint8_t> Rgb = RgbOf(ReadBytes(Folder.File("diff.png")), Width, Height);
    ASSERT_EQ(Width, 10);
    ASSERT_EQ(Height, 10);
    for (int Row = 0; Row < 10; ++Row)
        for (int Column = 0; Column < 10; ++Column) {
            const uint8_t* Pixel = &Rgb[static_cast<size_t>(Row * 10 + Column) * 3];
            std::array<uint8_t, 3> Expected = { 255, 255, 255 };
            if (Column == 0 && Row == 0)
                Expected = { 0, 0, 0 };
            if (Column == 3 && Row == 5)
                Expected = { 255, 0, 0 };
            if (Column == 9 && Row == 9)
                Expected = { 0, 0, 255 };
            EXPECT_EQ((std::array<uint8_t, 3> { Pixel[0], Pixel[1], Pixel[2] }), Expected)
                << "cell " << Column << ", " << Row;
        }
    // "-" writes the picture to standard output, and the line then goes to
    // standard error.
    const TProgramResult Piped = RunShell("$C --compare a b --diff - >piped.png", Folder);
    EXPECT_EQ(Piped.ExitCode, 1);
    EXPECT_EQ(Piped.Err, "a b differ: 2 of 100 cells (2.0000 %)\n");
    EXPECT_EQ(ReadBytes(Folder.File("piped.png")), ReadBytes(Folder.File("diff.png")));
    // Grids of different sizes give no picture; the old one stays whole.
    WriteBytes(Folder.File("small"), RandomBytes(3000, 4));
    const TBytes Before = ReadBytes(Folder.File("diff.png"));
    EXPECT_EQ(
        RunProgram(Converter, { "--compare", "a", "small", "--diff", "diff.png" }, Folder.Path().string()).ExitCode, 1);
    EXPECT_EQ(ReadBytes(Folder.File("diff.png")), Before);
    // A picture that would replace an input is refused.
    const TProgramResult Self = RunProgram(Converter, { "--compare", "a", "b", "--diff", "b" }, Folder.Path().string());
    EXPECT_EQ(Self.ExitCode, 2);
    EXPECT_EQ(Self.Err, "dravik-convert: Cannot create file \"" + Folder.File("b") + "\". It is the input file.\n");
    EXPECT_EQ(ReadBytes(Folder.File("b")), Second);
}

// Every field against the plain model, for a table of sizes.
TEST(Info, EveryFieldIsTheModels)
{
    TTempFolder Folder;
    for (const size_t Size :
        { size_t { 0 }, size_t { 1 }, size_t { 299 }, size_t { 3000 }, size_t { 30001 }, size_t { 123457 } }) {
        SCOPED_TRACE(Size);
        const TBytes File = RandomBytes(Size, static_cast<uint32_t>(Size) + 11);
        WriteBytes(Folder.File("in.bin"), File);
        const TModelPicture Mosaic = ModelMosaic(File);
        const TModelPicture Cells = ModelCells(Mosaic);
        TBytes Tones;
        size_t Black = 0;
        for (const bool IsBlack : Cells.Black) {
            Tones.push_back(IsBlack ? 0 : 255);
            Black += IsBlack;
        }
        WriteBytes(Folder.File("tones"), Tones);
        const TProgramResult Result = RunProgram(Converter, { "--info", "in.bin" }, Folder.Path().string());
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        EXPECT_EQ(Result.Err, "");
        EXPECT_EQ(Result.Out,
            "{\"name\":\"in.bin\",\"size\":" + std::to_string(Size) + ",\"width\":" + std::to_string(Mosaic.Width)
                + ",\"height\":" + std::to_string(Mosaic.Height) + ",\"columns\":" + std::to_string(Cells.Width)
                + ",\"rows\":" + std::to_string(Cells.Height) + ",\"black_cells\":" + std::to_string(Black)
                + ",\"cells_sha256\":\"" + HexSha256(Folder.File("tones")) + "\"}\n");
    }
    EXPECT_EQ(Folder.Names(), (std::vector<std::string> { "in.bin", "tones" }));
}

// Two files of other bytes but the same mosaic share their identifier; a
// missing input is reported, with a line of its own in its place, and the
// others are still described.
TEST(Info, TheSameMosaicTheSameIdentifier)
{
    TTempFolder Folder;
    TBytes Grey = WhiteFile();
    Blacken(Grey, 2, 7);
    // Other bytes, the same cells: a few black pixels in a white cell and a
    // few white ones in the black cell.
    TBytes Other = Grey;
    Other[0] = Other[1] = Other[2] = 0;
    Other[static_cast<size_t>(70 * Side + 20) * 3] = 0xFF;
    WriteBytes(Folder.File("grey"), Grey);
    WriteBytes(Folder.File("other"), Other);
    const TProgramResult Result
        = RunProgram(Converter, { "--info", "grey", "missing", "other" }, Folder.Path().string());
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Err,
        "dravik-convert: Cannot open file \"" + Folder.File("missing") + "\". No such file or directory.\n");
    // The missing input's line stands in its place.
    const size_t Break = Result.Out.find('\n');
    const size_t Last = Result.Out.find('\n', Break + 1);
    ASSERT_NE(Last, std::string::npos);
    EXPECT_EQ(Result.Out.substr(Break + 1, Last - Break),
        "{\"name\":\"missing\",\"status\":\"failed\",\"error\":\"Cannot open file \\\"" + Folder.File("missing")
            + "\\\". No such file or directory.\"}\n");
    const std::string FirstLine = Result.Out.substr(0, Break);
    const std::string SecondLine = Result.Out.substr(Last + 1, Result.Out.size() - Last - 2);
    const auto Identifier = [](const std::string& Line) { return Line.substr(Line.find("\"cells_sha256\"")); };
    EXPECT_EQ(Identifier(FirstLine), Identifier(SecondLine));
    EXPECT_NE(FirstLine.find("\"black_cells\":1,"), std::string::npos) << FirstLine;
}

// Names with quotes, line ends, control characters and bytes that are no
// UTF-8 give strict JSON, which a strict parser (Perl's JSON::PP) reads too:
// a stray byte shows as U+FFFD in "name", and "name_base64" holds the exact
// bytes. The separators and bidirectional controls are escaped, so that no
// name breaks or reorders the line where it is shown.
TEST(Info, NamesAreStrictJson)
{
    TTempFolder Folder;
    const std::string Unknown = "\xef\xbf\xbd";
    const std::vector<std::pair<std::string, std::string>> Names = {
        { "say \"hi\".bin", "say \\\"hi\\\".bin" },
        { "two\nlines\\.bin", "two\\nlines\\\\.bin" },
        { "bell\a\x7f\xc2\x9b.bin", "bell\\u0007\\u007f\\u009b.bin" },
        { "\xd0\x81\xd0\xbb\xff\xc3(.bin", "\xd0\x81\xd0\xbb" + Unknown + Unknown + "(.bin" },
        { "over\xc0\xaflong \xed\xa0\x80.bin",
            "over" + Unknown + Unknown + "long " + Unknown + Unknown + Unknown + ".bin" },
        { "\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf.bin", "\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf.bin" },
        { "line\xe2\x80\xa8para\xe2\x80\xa9.bin", "line\\u2028para\\u2029.bin" },
        { "\xe2\x80\xaegpj.\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f.bin", "\\u202egpj.\\u2066x\\u2069\\u200f.bin" },
    };
    // Prints the name a strict parser reads, and the exact bytes.
    const std::string Strict = "use JSON::PP; use MIME::Base64; my $o = JSON::PP->new->utf8->decode(<STDIN>); "
                               "binmode STDOUT; print defined $o->{name_base64} ? decode_base64($o->{name_base64}) "
                               ": do { utf8::encode(my $n = $o->{name}); $n }";
    for (const auto& [Name, Json] : Names) {
        SCOPED_TRACE(Json);
        WriteBytes(Folder.File(Name), { 1, 2, 3 });
        const TProgramResult Result = RunProgram(Converter, { "--info", "--", Name }, Folder.Path().string());
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        EXPECT_EQ(Result.Out.rfind("{\"name\":\"" + Json + "\",", 0), 0u) << Result.Out;
        const bool Exact = Json.find(Unknown) == std::string::npos;
        EXPECT_EQ(Result.Out.find("\"name_base64\":") == std::string::npos, Exact) << Result.Out;
        WriteBytes(Folder.File("line.json"), TBytes(Result.Out.begin(), Result.Out.end()));
        EXPECT_EQ(RunProgram("/usr/bin/jq", { "-e", ".size == 3", Folder.File("line.json") }).ExitCode, 0)
            << Result.Out;
        const TProgramResult Parsed
            = RunProgram("/bin/sh", { "-c", "perl -e \"$0\" <line.json", Strict }, Folder.Path().string());
        EXPECT_EQ(Parsed.ExitCode, 0) << Parsed.Err;
        EXPECT_EQ(Parsed.Out, Name);
        std::filesystem::remove(Folder.File(Name));
    }
}
