/*
 * Gives tests temporary folders, file and program helpers, and a plain model of the conversion to
 * hold the engine's results against. The model runs in steps: ModelSizeFor chooses the size,
 * ModelPacking lays the bytes out, ModelBinarized turns pixels into black flags and ModelQuantized
 * gives each cell one tone. PictureOf and BitmapOf carry pictures between those flags and the
 * engine's TBitmap. Programs write their output into files of a TTempFolder, which are read once
 * the program has ended.
 */
#include "TestSupport.h"

#include "export/JpegExport.h"
#include "platform/FileStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TestSupport {

TTempFolder::TTempFolder()
{
    std::string Pattern = (std::filesystem::temp_directory_path() / "dravik-test-XXXXXX").string();
    // mkdtemp replaces the X's in Pattern itself, so Pattern holds the real name only after this
    // call.
    if (!::mkdtemp(Pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    Folder = Pattern;
}

namespace {

// A test may leave folders without write permission behind; they are opened
// up again so that everything in them can be removed.
void OpenUp(const std::filesystem::path& Folder)
{
    std::error_code Error;
    // Comes before the listing, since a folder without read and search permission can be neither
    // listed nor descended into.
    std::filesystem::permissions(Folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, Error);
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error))
        if (Entry.is_directory(Error) && !Entry.is_symlink(Error))
            OpenUp(Entry.path());
}

} // namespace

TTempFolder::~TTempFolder()
{
    OpenUp(Folder);
    std::error_code Error;
    std::filesystem::remove_all(Folder, Error);
}

std::vector<std::string> TTempFolder::Names() const { return NamesIn(Folder); }

std::vector<std::string> NamesIn(const std::filesystem::path& Folder)
{
    std::vector<std::string> Result;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
        Result.push_back(Entry.path().filename().string());
    // directory_iterator promises no order; sorting lets a test compare with a fixed list.
    std::sort(Result.begin(), Result.end());
    return Result;
}

void WriteBytes(const std::string& FileName, const TBytes& Bytes)
{
    std::ofstream Stream(FileName, std::ios::binary | std::ios::trunc);
    Stream.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    if (!Stream)
        throw std::runtime_error("cannot write " + FileName);
}

TPictureSize ConvertAndCommit(
    TFileStream& Stream, const std::string& FileName, TPictureFormat Format, const TStreamExportOptions& Options)
{
    TUncommittedPicture Written = ConvertStreamToUncommittedPicture(Stream, FileName, Format, Options);
    // A conversion that throws never gets here, so nothing is committed then.
    Written.File->Commit();
    return Written.Picture;
}

std::string WithoutThreadsLine(const std::string& Text)
{
    const size_t End = Text.find('\n');
    const std::string First = Text.substr(0, End);
    const size_t Count = First.find_first_not_of("0123456789");
    // The line must start with digits followed by one of the two words. "4 threads: x" gives Count
    // 1 and is dropped, while "12" alone gives npos, which is ruled out before compare could throw
    // on it. Any other text comes back whole.
    const bool Threads = Count > 0 && Count != std::string::npos
        && (First.compare(Count, 9, " thread: ") == 0 || First.compare(Count, 10, " threads: ") == 0);
    return Threads ? Text.substr(End == std::string::npos ? Text.size() : End + 1) : Text;
}

TBytes ReadBytes(const std::string& FileName)
{
    std::ifstream Stream(FileName, std::ios::binary);
    if (!Stream)
        throw std::runtime_error("cannot read " + FileName);
    return TBytes(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
}

void MakeSparseFile(const std::string& FileName, int64_t Size, bool& Sized)
{
    const int Handle = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // On failure this returns from the function, which gtest allows only in a void one; hence
    // Sized is a parameter. It then keeps the caller's value.
    ASSERT_GE(Handle, 0);
    Sized = ::ftruncate(Handle, Size) == 0;
    ::close(Handle);
}

TBytes RandomBytes(size_t Count, uint32_t Seed)
{
    std::mt19937 Engine(Seed);
    std::uniform_int_distribution<int> Any(0, 255);
    // Three such bytes sum to between 351 and 414, on both sides of 383. The choice between Near
    // and Any is made per byte, not per pixel. The standard fixes the engine's numbers but not the
    // distributions', so the bytes for a seed may differ between standard libraries.
    std::uniform_int_distribution<int> Near(117, 138);
    std::bernoulli_distribution Close(0.5);
    TBytes Bytes(Count);
    for (uint8_t& Byte : Bytes)
        Byte = static_cast<uint8_t>(Close(Engine) ? Near(Engine) : Any(Engine));
    return Bytes;
}

TPictureSize ModelSizeFor(int64_t FileSize)
{
    // Pixels needed, rounded up: 10 bytes take 4 pixels.
    const int64_t Count = FileSize / 3 + (FileSize % 3 != 0 ? 1 : 0);
    int64_t Low = 0;
    int64_t High = 1 << 24;
    // The largest Root with Root * Root <= Count.
    while (Low < High) {
        // Rounding up makes Low = Middle always advance; with Low 3 and High 4, rounding down
        // would give 3 again and never end.
        const int64_t Middle = (Low + High + 1) / 2;
        if (Middle * Middle <= Count)
            Low = Middle;
        else
            High = Middle - 1;
    }
    // Root + 1/2 squared is Root * Root + Root + 1/4, never equal to a whole number.
    const int64_t Side = Low * Low + Low >= Count ? Low : Low + 1;
    // Side is the square root of Count rounded to the nearest whole number, and one extra row is
    // enough when it was rounded down. Count 5 gives Side 2 and Height 3; Count 7 gives 3 and 3.
    // An empty file gives 0 x 0.
    const int64_t Height = Side * Side < Count ? Side + 1 : Side;
    return { static_cast<int>(Side), static_cast<int>(Height) };
}

std::vector<uint8_t> ModelPacking(const TBytes& File, int& Width, int& Height)
{
    const TPictureSize Size = ModelSizeFor(static_cast<int64_t>(File.size()));
    Width = Size.Width;
    Height = Size.Height;
    std::vector<uint8_t> Pixels(static_cast<size_t>(Width) * Height * 3, 255);
    // An empty file has Width 0, but the loop then never runs, so nothing is divided by it. With
    // Width 2, byte 7 belongs to pixel 2, column 0 of row 1, and lands at offset 7: rows have no
    // padding.
    for (size_t Index = 0; Index < File.size(); ++Index) {
        const size_t Pixel = Index / 3;
        const size_t Column = Pixel % Width;
        const size_t Row = Pixel / Width;
        Pixels[(Row * Width + Column) * 3 + Index % 3] = File[Index];
    }
    return Pixels;
}

TModelPicture ModelBinarized(const TBytes& File)
{
    TModelPicture Picture;
    const std::vector<uint8_t> Pixels = ModelPacking(File, Picture.Width, Picture.Height);
    // The 255 filling counts in the sum. A last pixel with one byte from the file is at least 510
    // and so white; with two bytes it is black only when they sum to at most 128.
    for (size_t Pixel = 0; Pixel * 3 < Pixels.size(); ++Pixel)
        Picture.Black.push_back(Pixels[Pixel * 3] + Pixels[Pixel * 3 + 1] + Pixels[Pixel * 3 + 2] <= 383);
    return Picture;
}

TModelPicture ModelQuantized(const TModelPicture& Binarized)
{
    TModelPicture Result = Binarized;
    for (int Left = 0; Left < Binarized.Width; Left += 10) {
        for (int Top = 0; Top < Binarized.Height; Top += 10) {
            // Cells at the right and bottom edges are clipped, but the bound of 50 stays the same.
            // A last column 5 pixels wide has at most 50 pixels per cell and turns white even when
            // all are black. A full cell with exactly 50 black pixels turns white too.
            int Count = 0;
            for (int Y = Top; Y < Top + 10 && Y < Binarized.Height; ++Y)
                for (int X = Left; X < Left + 10 && X < Binarized.Width; ++X)
                    Count += Binarized.IsBlack(X, Y);
            for (int Y = Top; Y < Top + 10 && Y < Binarized.Height; ++Y)
                for (int X = Left; X < Left + 10 && X < Binarized.Width; ++X)
                    Result.Black[static_cast<size_t>(Y) * Result.Width + X] = Count > 50;
        }
    }
    return Result;
}

TModelPicture ModelMosaic(const TBytes& File) { return ModelQuantized(ModelBinarized(File)); }

void PixelByPixelQuantize(TBitmap& Bitmap)
{
    for (int Column = 0; Column * 10 < Bitmap.Width(); ++Column) {
        for (int Row = 0; Row * 10 < Bitmap.Height(); ++Row) {
            int Count = 0;
            // Nothing is clipped here: at Width 25 the last cell runs from X 20 to 29. The result
            // matches ModelQuantized only if GetPixel does not report black outside the bitmap and
            // SetPixel leaves such positions alone.
            for (int X = Column * 10; X < Column * 10 + 10; ++X)
                for (int Y = Row * 10; Y < Row * 10 + 10; ++Y)
                    Count += Bitmap.GetPixel(X, Y) == clBlack;
            const TColor Tone = Count > 50 ? clBlack : clWhite;
            for (int X = Column * 10; X < Column * 10 + 10; ++X)
                for (int Y = Row * 10; Y < Row * 10 + 10; ++Y)
                    Bitmap.SetPixel(X, Y, Tone);
        }
    }
}

TModelPicture PictureOf(const TBitmap& Bitmap)
{
    TModelPicture Picture;
    Picture.Width = Bitmap.Width();
    Picture.Height = Bitmap.Height();
    for (int Y = 0; Y < Bitmap.Height(); ++Y) {
        for (int X = 0; X < Bitmap.Width(); ++X) {
            const TColor Color = Bitmap.GetPixel(X, Y);
            // EXPECT_TRUE lets the loop go on, so Black still gets one flag per pixel; a pixel of
            // another color is recorded as white.
            EXPECT_TRUE(Color == clBlack || Color == clWhite)
                << "pixel " << X << ", " << Y << " is " << std::hex << Color;
            Picture.Black.push_back(Color == clBlack);
        }
    }
    return Picture;
}

TBitmap BitmapOf(const TModelPicture& Picture)
{
    TBitmap Bitmap;
    Bitmap.SetSize(Picture.Width, Picture.Height);
    // Only black pixels are written. The others keep what SetSize gave them, which must be white
    // for PictureOf to return the same picture.
    for (int Y = 0; Y < Picture.Height; ++Y)
        for (int X = 0; X < Picture.Width; ++X)
            if (Picture.IsBlack(X, Y))
                Bitmap.SetPixel(X, Y, clBlack);
    return Bitmap;
}

TBytes PpmOf(const TModelPicture& Picture)
{
    const std::string Header
        = "P6\n" + std::to_string(Picture.Width) + " " + std::to_string(Picture.Height) + "\n255\n";
    TBytes Ppm(Header.begin(), Header.end());
    for (const bool Black : Picture.Black)
        Ppm.insert(Ppm.end(), 3, Black ? 0 : 255);
    return Ppm;
}

TBitmap MosaicOf(const std::string& FileName)
{
    TFileStream Stream(FileName);
    TBitmap Bitmap = BuildBitmapFromFile(Stream);
    QuantizeCells(Bitmap);
    return Bitmap;
}

TBytes JpegOf(const TBitmap& Bitmap)
{
    TTempFolder Folder;
    SaveBitmapAsJpeg(Bitmap, Folder.File("saved.jpg"));
    // The bytes are in memory before Folder's destructor removes the file.
    return ReadBytes(Folder.File("saved.jpg"));
}

TBytes Cjpeg(const TBytes& Ppm)
{
    TTempFolder Folder;
    WriteBytes(Folder.File("picture.ppm"), Ppm);
    const TProgramResult Run = RunProgram(DRAVIK_CJPEG,
        { "-quality", "30", "-dct", "float", "-outfile", Folder.File("picture.jpg"), Folder.File("picture.ppm") });
    if (Run.ExitCode != 0) {
        // Marks the test as failed without throwing, so the caller goes on with empty bytes.
        ADD_FAILURE() << "cjpeg failed: " << Run.Err;
        return {};
    }
    return ReadBytes(Folder.File("picture.jpg"));
}

TProgramResult RunProgram(
    const std::string& Program, const std::vector<std::string>& Arguments, const std::string& WorkingFolder)
{
    // Files rather than pipes: a program with much output cannot block on a full pipe while this
    // process only waits for it.
    TTempFolder Capture;
    const std::string OutName = Capture.File("out");
    const std::string ErrName = Capture.File("err");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, OutName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&Actions, 2, ErrName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Changes the folder in the child only; this process stays where it is.
    if (!WorkingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&Actions, WorkingFolder.c_str());

    std::vector<std::string> Words = { Program };
    Words.insert(Words.end(), Arguments.begin(), Arguments.end());
    // The pointers lead into Words, so they are taken only once Words is complete; growing it
    // later could move the strings.
    std::vector<char*> Argv;
    for (std::string& Word : Words)
        Argv.push_back(Word.data());
    Argv.push_back(nullptr);

    pid_t Child = 0;
    // posix_spawn returns the error number instead of setting errno.
    const int Error = posix_spawn(&Child, Program.c_str(), &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Error != 0)
        throw std::runtime_error("cannot start " + Program);
    int Status = 0;
    while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) { }

    TProgramResult Result;
    Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    const TBytes Out = ReadBytes(OutName);
    const TBytes Err = ReadBytes(ErrName);
    Result.Out.assign(Out.begin(), Out.end());
    Result.Err.assign(Err.begin(), Err.end());
    return Result;
}

TProgramResult RunProgramPiped(const std::string& Program, const std::vector<std::string>& Arguments,
    const std::string& Piped, const std::string& WorkingFolder)
{
    if (Piped.empty())
        return RunProgram(Program, Arguments, WorkingFolder);
    // Words after the script become $0, $1 and so on: $0 is Program, $1 is Piped, and after the
    // shift "$@" is exactly Arguments. Passing them this way, in quotes, keeps spaces and shell
    // characters in them intact. The exit status is that of Program, the last in the pipe, so a
    // failing cat does not show in ExitCode. A Program killed by a signal gives the shell's status
    // above 128, not -1.
    std::vector<std::string> Shell = { "-c", "f=$1; shift; cat \"$f\" | \"$0\" \"$@\"", Program, Piped };
    Shell.insert(Shell.end(), Arguments.begin(), Arguments.end());
    return RunProgram("/bin/sh", Shell, WorkingFolder);
}

} // namespace TestSupport
