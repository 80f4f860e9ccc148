/*
 * Makes the files the measurements read, flushes them, and answers small questions about folders
 * and file systems. MakeInput lays out a grid of random knots, blends two knot rows into RowTones
 * for each pixel row, and passes them to FillRow, which draws its noise from the same TRandom, so
 * the order of the draws decides the bytes. Output goes through TOutputFile, except the small
 * files of MakeListedInputs, which are written directly and flushed together. Failing to create or
 * write an input throws; the flushing and reading helpers pass silently over a file they cannot
 * open.
 */
#include "Inputs.h"

#include "Common.h"

#include "convert/Conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <linux/magic.h>
#include <stdexcept>
#include <sys/statfs.h>
#include <unistd.h>

TOutputFile::TOutputFile(const std::string& FileName)
    : Path(FileName)
{
    Handle = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Handle < 0)
        Fail("cannot create");
}

TOutputFile::~TOutputFile()
{
    if (Handle >= 0)
        ::close(Handle);
}

// Loops because write may take only part of the data. A call interrupted by a signal is repeated;
// a result of zero counts as failure, or the loop might never end.
void TOutputFile::Write(const void* Data, size_t Size)
{
    const auto* Bytes = static_cast<const uint8_t*>(Data);
    while (Size > 0) {
        const ssize_t Done = ::write(Handle, Bytes, Size);
        if (Done < 0 && errno == EINTR)
            continue;
        if (Done <= 0)
            Fail("cannot write");
        Bytes += Done;
        Size -= static_cast<size_t>(Done);
    }
}

void TOutputFile::Close()
{
    if (::fdatasync(Handle) != 0 || ::close(Handle) != 0) {
        Handle = -1;
        Fail("cannot flush");
    }
    // Keeps the destructor from closing the same number again, which may by then belong to another
    // file.
    Handle = -1;
}

// Reads errno, so nothing that may change it can come between the failed call and this one.
void TOutputFile::Fail(const char* What)
{
    throw std::runtime_error(std::string(What) + " " + Path + ": " + std::strerror(errno));
}

namespace {

// One row of the tone field's picture: each byte its pixel's tone, bilinear
// between the knots, plus noise.
void FillRow(std::vector<uint8_t>& Row, const std::vector<float>& RowTones, TRandom& Random)
{
    // One 64-bit draw serves eight channel bytes, lowest byte first. What is left at the end of a
    // row is dropped, so each row starts with a new draw.
    uint64_t Noise = 0;
    int NoiseLeft = 0;
    const int Width = static_cast<int>(Row.size() / 3);
    for (int X = 0; X < Width; ++X) {
        const int Column = X / KnotSpacing;
        const float Across = static_cast<float>(X % KnotSpacing) / KnotSpacing;
        // For X = 50 the column is 1 and Across 10 / 40 = 0.25: knots of 100 and 180 give the tone
        // 120.
        const int Tone = static_cast<int>(RowTones[Column] + (RowTones[Column + 1] - RowTones[Column]) * Across);
        for (int Channel = 0; Channel < 3; ++Channel) {
            if (NoiseLeft == 0) {
                Noise = Random.Next();
                NoiseLeft = 8;
            }
            // Maps 0..255 to -64..63. With tones of 60..195 the sum runs from -4 to 258, hence the
            // clamp.
            const int Offset = static_cast<int>(Noise & 0xFF) * ByteNoise / 128 - ByteNoise;
            Noise >>= 8;
            --NoiseLeft;
            Row[static_cast<size_t>(X) * 3 + Channel] = static_cast<uint8_t>(std::clamp(Tone + Offset, 0, 255));
        }
    }
}

} // namespace

void MakeInput(const std::string& Path, int64_t Size, uint64_t Seed)
{
    const TPictureSize Picture = PictureSizeFor(Size);
    // Blending reads the knot after the pixel's own, so one more than the columns begun is needed:
    // a width of 100 gives 4 knots, and pixel 99, in column 2, reads knots 2 and 3.
    const int KnotColumns = Picture.Width / KnotSpacing + 2;
    const int KnotRows = Picture.Height / KnotSpacing + 2;
    TRandom Random(Seed);
    std::vector<float> Knots(static_cast<size_t>(KnotColumns) * KnotRows);
    for (float& Knot : Knots)
        Knot = static_cast<float>(KnotToneLow + Random.Next() % (KnotToneHigh - KnotToneLow + 1));

    TOutputFile File(Path);
    std::vector<float> RowTones(KnotColumns);
    std::vector<uint8_t> Row(static_cast<size_t>(Picture.Width) * 3);
    int64_t Left = Size;
    // Ends when the bytes run out, not at Picture.Height, so Size must fit in the picture's rows:
    // a row further down would read past Knots.
    for (int Y = 0; Left > 0; ++Y) {
        const int KnotRow = Y / KnotSpacing;
        const float Down = static_cast<float>(Y % KnotSpacing) / KnotSpacing;
        for (int Column = 0; Column < KnotColumns; ++Column) {
            const float Upper = Knots[static_cast<size_t>(KnotRow) * KnotColumns + Column];
            const float Lower = Knots[static_cast<size_t>(KnotRow + 1) * KnotColumns + Column];
            RowTones[Column] = Upper + (Lower - Upper) * Down;
        }
        FillRow(Row, RowTones, Random);
        // The last row is cut to the bytes left, so the file is exactly Size long.
        const size_t Piece = static_cast<size_t>(std::min<int64_t>(Left, static_cast<int64_t>(Row.size())));
        File.Write(Row.data(), Piece);
        Left -= static_cast<int64_t>(Piece);
    }
    File.Close();
}

uint64_t InputSeed(int64_t Size) { return 0xD7A71C00u + static_cast<uint64_t>(Size); }

void MakeSparseFile(const std::string& Path, int64_t Size)
{
    // Creates the file empty; truncate then extends it as a hole that reads as zeros, with no data
    // written.
    TOutputFile File(Path);
    if (::truncate(Path.c_str(), Size) != 0)
        throw std::runtime_error("cannot size " + Path + ": " + std::strerror(errno));
    File.Close();
}

std::string MakeListedInputs(const std::string& Folder, int Count, int64_t MinSize, int64_t MaxSize)
{
    Progress("making " + std::to_string(Count) + " listed inputs of " + std::to_string(MinSize) + " to "
        + std::to_string(MaxSize) + " bytes");
    std::filesystem::create_directories(Folder + "/in");
    const std::string List = Folder + "/list";
    TOutputFile Names(List);
    std::string Pending;
    TRandom Random(0x11575000u + static_cast<uint64_t>(Count));
    std::vector<uint8_t> Bytes(static_cast<size_t>(MaxSize));
    for (int File = 0; File < Count; ++File) {
        const std::string Name = Folder + "/in/f" + std::to_string(File) + ".bin";
        const size_t Size
            = static_cast<size_t>(MinSize + static_cast<int64_t>(Random.Next() % (MaxSize - MinSize + 1)));
        // The whole buffer is refilled even for a shorter file, so the draws per file don't depend
        // on its size. With equal limits every byte is 0x40 and all files have the same content.
        for (uint8_t& Byte : Bytes)
            Byte = MinSize == MaxSize ? 0x40 : static_cast<uint8_t>(Random.Next());
        const int Handle = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (Handle < 0 || ::write(Handle, Bytes.data(), Size) != static_cast<ssize_t>(Size) || ::close(Handle) != 0)
            throw std::runtime_error("cannot make " + Name + ": " + std::strerror(errno));
        // The extra byte is the terminating NUL of c_str, which separates the names in the list.
        Pending.append(Name.c_str(), Name.size() + 1);
        // Names are gathered into pieces of just over ReadPiece; the second condition writes the
        // remainder after the last file.
        if (Pending.size() > ReadPiece || File + 1 == Count) {
            Names.Write(Pending.data(), Pending.size());
            Pending.clear();
        }
    }
    Names.Close();
    // One flush covers all the small files, which were closed without a flush of their own.
    FlushFileSystem(Folder);
    return List;
}

std::vector<std::string> MakeInputFiles(const std::string& Folder, int Count, int64_t Size)
{
    Progress("making " + std::to_string(Count) + " inputs of " + SizeName(Size));
    std::filesystem::create_directories(Folder);
    std::vector<std::string> Inputs;
    for (int File = 0; File < Count; ++File) {
        Inputs.push_back(Folder + "/part-" + std::to_string(File) + ".bin");
        // The seed differs by file number, so the files differ from one another but not from run
        // to run.
        MakeInput(Inputs.back(), Size, 0xBA7C4000u + static_cast<uint64_t>(File));
    }
    return Inputs;
}

void FlushFile(const std::string& Path)
{
    const int Handle = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Handle >= 0) {
        ::fdatasync(Handle);
        ::close(Handle);
    }
}

void FlushFileSystem(const std::string& Folder)
{
    const int Handle = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Handle >= 0) {
        ::syncfs(Handle);
        ::close(Handle);
    }
}

std::vector<uint8_t> ReadWholeFile(const std::string& Path)
{
    std::ifstream File(Path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return { std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>() };
}

std::string FileSystemName(const std::string& Folder)
{
    struct statfs System = {};
    if (::statfs(Folder.c_str(), &System) != 0)
        return "unknown";
    switch (static_cast<unsigned long>(System.f_type)) {
    case EXT4_SUPER_MAGIC:
        return "ext4";
    case TMPFS_MAGIC:
        return "tmpfs";
    case XFS_SUPER_MAGIC:
        return "xfs";
    case BTRFS_SUPER_MAGIC:
        return "btrfs";
    case OVERLAYFS_SUPER_MAGIC:
        return "overlayfs";
    default:
        return "file system " + std::to_string(static_cast<unsigned long>(System.f_type));
    }
}

void MakeEmptyFolder(const std::string& Folder)
{
    // A missing folder is no error here, but its parent must exist, since create_directory makes
    // only the last level.
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directory(Folder);
    FlushFileSystem(Folder);
}

size_t FilesIn(const std::string& Folder)
{
    // With an error code the iterator does not throw on opening; any failure to open the folder,
    // not just its absence, counts as 0. Subfolders count as one entry each and are not entered.
    std::error_code Missing;
    const std::filesystem::directory_iterator Files(Folder, Missing);
    return Missing ? 0 : static_cast<size_t>(std::distance(begin(Files), end(Files)));
}
