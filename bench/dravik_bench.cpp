// dravik-bench: how long the engine's stages and the whole dravik-convert job
// take next to libjpeg alone encoding the same picture, and how much memory
// the job needs. Prints a Markdown report; progress goes to standard error.

#include "convert/Conversion.h"
#include "export/JpegExport.h"
#include "jpeg/ParallelEncoder.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/magic.h>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int64_t Megabyte = 1000 * 1000;
constexpr double Mebibyte = 1024.0 * 1024.0;
constexpr int DefaultRuns = 7;
// Every measurement starts with one run that is not counted (run number -1):
// on a virtual machine the first touch of memory the host has not yet given
// the guest costs far more than any later one.
constexpr int WarmUpRun = -1;
constexpr int64_t DefaultSizes[] = { 4 * Megabyte, 100 * Megabyte, 1000 * Megabyte };
// The sizes the targets are stated for.
constexpr int64_t TargetSize = 100 * Megabyte;
constexpr int64_t LargeTargetSize = 1000 * Megabyte;
constexpr int BatchFiles = 64;
// Where the batch is measured again, in memory, when it is a tmpfs.
constexpr const char* MemoryFileSystem = "/dev/shm";
constexpr int64_t BatchFileSize = 4 * Megabyte;
constexpr int64_t SparseSize = 6000 * Megabyte;
// Reading pieces for the read-only pass, as large as the engine's own.
constexpr size_t ReadPiece = size_t { 256 } << 10;
// The input's tone field has a random knot every this many pixels, each way.
constexpr int KnotSpacing = 40;
// Knot tones (channel values) and the noise added to every byte around them.
constexpr int KnotToneLow = 60;
constexpr int KnotToneHigh = 195;
constexpr int ByteNoise = 64;
// Left free for everything else when the sparse job's address space is capped.
constexpr int64_t MemoryReserve = int64_t { 512 } << 20;

// Targets.
constexpr double JobTarget = 1.3; // x floor, with the picture held whole
constexpr double StreamingJobTarget = 0.7; // x floor, streamed
constexpr double ConversionTarget = 0.3; // x floor
constexpr double MemoryTargetFactor = 1.1; // x bitmap, with the picture held whole
constexpr double MemoryTargetExtra = 20.0; // MiB
constexpr double StreamingMemoryTarget = 64.0; // MiB, streamed
// The job against cat reading the same file, whole processes: 1 GB, 100 MB.
constexpr double ReadingJobTarget = 1.5;
constexpr double SmallReadingJobTarget = 2.0;
// -j 1 on 1 GB against reading plus the coder's own time on one thread.
constexpr double OneThreadTarget = 1.1;

#define DRAVIK_STRINGIFY(Value) #Value
#define DRAVIK_VERSION_TEXT(Value) DRAVIK_STRINGIFY(Value)

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point Start) { return std::chrono::duration<double>(TClock::now() - Start).count(); }

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    const size_t Middle = Values.size() / 2;
    return Values.size() % 2 ? Values[Middle] : (Values[Middle - 1] + Values[Middle]) / 2;
}

// splitmix64: a fixed generator, so every run measures the same bytes.
class TRandom {
public:
    explicit TRandom(uint64_t Seed)
        : State(Seed)
    {
    }
    uint64_t Next()
    {
        uint64_t Value = (State += 0x9E3779B97F4A7C15u);
        Value = (Value ^ (Value >> 30)) * 0xBF58476D1CE4E5B9u;
        Value = (Value ^ (Value >> 27)) * 0x94D049BB133111EBu;
        return Value ^ (Value >> 31);
    }

private:
    uint64_t State;
};

// An output file written with plain system calls, flushed to disk on Close
// so that no write-back runs during the measurements that follow.
class TOutputFile {
public:
    explicit TOutputFile(const std::string& FileName)
        : Path(FileName)
    {
        Handle = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (Handle < 0)
            Fail("cannot create");
    }
    ~TOutputFile()
    {
        if (Handle >= 0)
            ::close(Handle);
    }
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    void Write(const void* Data, size_t Size)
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
    void Close()
    {
        if (::fdatasync(Handle) != 0 || ::close(Handle) != 0) {
            Handle = -1;
            Fail("cannot flush");
        }
        Handle = -1;
    }

private:
    [[noreturn]] void Fail(const char* What)
    {
        throw std::runtime_error(std::string(What) + " " + Path + ": " + std::strerror(errno));
    }
    std::string Path;
    int Handle = -1;
};

// Writes Size bytes whose picture has patches: over the picture plane lies a
// smooth random field of tones (a knot every KnotSpacing pixels, bilinear in
// between) and every byte is its pixel's tone plus uniform noise. Cells whose
// tone is far from the threshold come out solid, those near it either way,
// so the mosaic shows black and white islands with ragged borders.
void MakeInput(const std::string& Path, int64_t Size, uint64_t Seed)
{
    const TPictureSize Picture = PictureSizeFor(Size);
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
    for (int Y = 0; Left > 0; ++Y) {
        const int KnotRow = Y / KnotSpacing;
        const float Down = static_cast<float>(Y % KnotSpacing) / KnotSpacing;
        for (int Column = 0; Column < KnotColumns; ++Column) {
            const float Upper = Knots[static_cast<size_t>(KnotRow) * KnotColumns + Column];
            const float Lower = Knots[static_cast<size_t>(KnotRow + 1) * KnotColumns + Column];
            RowTones[Column] = Upper + (Lower - Upper) * Down;
        }
        uint64_t Noise = 0;
        int NoiseLeft = 0;
        for (int X = 0; X < Picture.Width; ++X) {
            const int Column = X / KnotSpacing;
            const float Across = static_cast<float>(X % KnotSpacing) / KnotSpacing;
            const int Tone = static_cast<int>(RowTones[Column] + (RowTones[Column + 1] - RowTones[Column]) * Across);
            for (int Channel = 0; Channel < 3; ++Channel) {
                if (NoiseLeft == 0) {
                    Noise = Random.Next();
                    NoiseLeft = 8;
                }
                const int Offset = static_cast<int>(Noise & 0xFF) * ByteNoise / 128 - ByteNoise;
                Noise >>= 8;
                --NoiseLeft;
                Row[static_cast<size_t>(X) * 3 + Channel] = static_cast<uint8_t>(std::clamp(Tone + Offset, 0, 255));
            }
        }
        const size_t Piece = static_cast<size_t>(std::min<int64_t>(Left, static_cast<int64_t>(Row.size())));
        File.Write(Row.data(), Piece);
        Left -= static_cast<int64_t>(Piece);
    }
    File.Close();
}

void MakeSparseFile(const std::string& Path, int64_t Size)
{
    TOutputFile File(Path);
    if (::truncate(Path.c_str(), Size) != 0)
        throw std::runtime_error("cannot size " + Path + ": " + std::strerror(errno));
    File.Close();
}

void FlushFile(const std::string& Path)
{
    const int Handle = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Handle >= 0) {
        ::fdatasync(Handle);
        ::close(Handle);
    }
}

std::vector<uint8_t> ReadWholeFile(const std::string& Path)
{
    std::ifstream File(Path, std::ios::binary);
    return { std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>() };
}

// The in-process conversion, timed in its two stages.
struct TConversionTimes {
    double Build = 0;
    double Quantize = 0;
};

TBitmap ConvertInProcess(const std::string& Input, TConversionTimes& Times)
{
    const auto Start = TClock::now();
    TFileStream Stream(Input);
    TBitmap Mosaic = BuildBitmapFromFile(Stream);
    Times.Build = SecondsSince(Start);
    const auto Built = TClock::now();
    QuantizeCells(Mosaic);
    Times.Quantize = SecondsSince(Built);
    return Mosaic;
}

int64_t ReadOnly(const std::string& Input)
{
    TFileStream Stream(Input);
    std::unique_ptr<void, decltype(&std::free)> Buffer(std::aligned_alloc(4096, ReadPiece), &std::free);
    int64_t Total = 0;
    while (const size_t Got = Stream.Read(Buffer.get(), ReadPiece))
        Total += static_cast<int64_t>(Got);
    return Total;
}

[[noreturn]] void StopOnJpegError(j_common_ptr Info)
{
    char Text[JMSG_LENGTH_MAX];
    (*Info->err->format_message)(Info, Text);
    std::fprintf(stderr, "dravik-bench: libjpeg: %s\n", Text);
    std::exit(EXIT_FAILURE);
}

// The floor: libjpeg called directly with the export's settings, scanlines
// straight from the bitmap, output to memory. Every pixel is black or white,
// so the bitmap's blue-green-red rows are also valid RGB rows.
std::vector<uint8_t> EncodeWithLibjpeg(const TBitmap& Picture)
{
    jpeg_compress_struct Info {};
    jpeg_error_mgr Errors {};
    Info.err = jpeg_std_error(&Errors);
    Errors.error_exit = StopOnJpegError;
    jpeg_create_compress(&Info);
    unsigned char* Buffer = nullptr;
    unsigned long Size = 0;
    jpeg_mem_dest(&Info, &Buffer, &Size);
    Info.image_width = static_cast<JDIMENSION>(Picture.Width());
    Info.image_height = static_cast<JDIMENSION>(Picture.Height());
    Info.input_components = 3;
    Info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&Info);
    jpeg_set_quality(&Info, JpegQuality, TRUE);
    Info.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&Info, TRUE);
    while (Info.next_scanline < Info.image_height) {
        JSAMPROW Row = const_cast<JSAMPROW>(Picture.ScanLine(static_cast<int>(Info.next_scanline)));
        jpeg_write_scanlines(&Info, &Row, 1);
    }
    jpeg_finish_compress(&Info);
    std::vector<uint8_t> Output(Buffer, Buffer + Size);
    jpeg_destroy_compress(&Info);
    std::free(Buffer);
    return Output;
}

void WritePpm(const TBitmap& Picture, const std::string& Path)
{
    TOutputFile File(Path);
    const std::string Header
        = "P6\n" + std::to_string(Picture.Width()) + " " + std::to_string(Picture.Height()) + "\n255\n";
    File.Write(Header.data(), Header.size());
    for (int Row = 0; Row < Picture.Height(); ++Row)
        File.Write(Picture.ScanLine(Row), static_cast<size_t>(Picture.Width()) * 3);
    File.Close();
}

enum class TChildOutput { Shown, Discarded };

struct TChildResult {
    double Seconds = 0;
    double PeakMiB = 0;
    int Status = 0;
};

// Runs a program to its end and measures its wall time and peak resident
// memory. AddressLimit, when given, caps the child's address space so that a
// job too large for this machine fails with its own error instead of
// bringing the machine down. Must be called in a small process: the peak the
// kernel reports for a child includes what it inherited at fork.
TChildResult SpawnAndWait(
    const std::vector<std::string>& Arguments, TChildOutput Output, std::optional<int64_t> AddressLimit)
{
    std::vector<char*> Argv;
    for (const std::string& Argument : Arguments)
        Argv.push_back(const_cast<char*>(Argument.c_str()));
    Argv.push_back(nullptr);

    const auto Start = TClock::now();
    const pid_t Child = ::fork();
    if (Child < 0)
        return { 0, 0, 127 };
    if (Child == 0) {
        if (Output == TChildOutput::Discarded) {
            const int Null = ::open("/dev/null", O_WRONLY);
            ::dup2(Null, STDOUT_FILENO);
            ::dup2(Null, STDERR_FILENO);
        }
        if (AddressLimit) {
            const rlimit Limit { static_cast<rlim_t>(*AddressLimit), static_cast<rlim_t>(*AddressLimit) };
            ::setrlimit(RLIMIT_AS, &Limit);
        }
        ::execv(Argv[0], Argv.data());
        ::_exit(127);
    }
    int Status = 0;
    rusage Usage {};
    while (::wait4(Child, &Status, 0, &Usage) < 0)
        if (errno != EINTR)
            return { SecondsSince(Start), 0, 127 };
    TChildResult Result;
    Result.Seconds = SecondsSince(Start);
    Result.PeakMiB = static_cast<double>(Usage.ru_maxrss) * 1024.0 / Mebibyte;
    Result.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    return Result;
}

// A small process, forked before the benchmark holds any big picture, that
// starts every measured program, so that no child inherits the benchmark's
// memory. Requests and answers go over a socket pair.
class TSpawner {
public:
    void Start()
    {
        int Ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Ends) != 0)
            throw std::runtime_error(std::string("cannot make a socket pair: ") + std::strerror(errno));
        const pid_t Child = ::fork();
        if (Child < 0)
            throw std::runtime_error(std::string("cannot start the spawner: ") + std::strerror(errno));
        if (Child == 0) {
            ::close(Ends[0]);
            Serve(Ends[1]);
            ::_exit(0);
        }
        ::close(Ends[1]);
        Socket = Ends[0];
    }

    TChildResult Run(
        const std::vector<std::string>& Arguments, TChildOutput Output, std::optional<int64_t> AddressLimit)
    {
        if (Socket < 0)
            return SpawnAndWait(Arguments, Output, AddressLimit);
        std::string Request;
        Request += Output == TChildOutput::Discarded ? 'd' : 's';
        Request += std::to_string(AddressLimit.value_or(0));
        Request += '\0';
        for (const std::string& Argument : Arguments)
            Request.append(Argument.c_str(), Argument.size() + 1);
        const uint64_t Length = Request.size();
        TChildResult Result;
        if (!SendAll(Socket, &Length, sizeof Length) || !SendAll(Socket, Request.data(), Request.size())
            || !ReceiveAll(Socket, &Result, sizeof Result))
            throw std::runtime_error("the spawner stopped answering");
        return Result;
    }

private:
    static bool SendAll(int Handle, const void* Data, size_t Size)
    {
        const auto* Bytes = static_cast<const char*>(Data);
        while (Size > 0) {
            const ssize_t Sent = ::write(Handle, Bytes, Size);
            if (Sent <= 0 && errno != EINTR)
                return false;
            if (Sent > 0) {
                Bytes += Sent;
                Size -= static_cast<size_t>(Sent);
            }
        }
        return true;
    }

    static bool ReceiveAll(int Handle, void* Data, size_t Size)
    {
        auto* Bytes = static_cast<char*>(Data);
        while (Size > 0) {
            const ssize_t Got = ::read(Handle, Bytes, Size);
            if (Got == 0 || (Got < 0 && errno != EINTR))
                return false;
            if (Got > 0) {
                Bytes += Got;
                Size -= static_cast<size_t>(Got);
            }
        }
        return true;
    }

    static void Serve(int Handle)
    {
        for (uint64_t Length = 0; ReceiveAll(Handle, &Length, sizeof Length);) {
            std::string Request(Length, '\0');
            if (!ReceiveAll(Handle, Request.data(), Request.size()))
                return;
            const TChildOutput Output = Request[0] == 'd' ? TChildOutput::Discarded : TChildOutput::Shown;
            const int64_t Limit = std::atoll(Request.c_str() + 1);
            std::vector<std::string> Arguments;
            for (size_t At = Request.find('\0') + 1; At < Request.size(); At = Request.find('\0', At) + 1)
                Arguments.emplace_back(Request.c_str() + At);
            const TChildResult Result
                = SpawnAndWait(Arguments, Output, Limit > 0 ? std::optional<int64_t>(Limit) : std::nullopt);
            if (!SendAll(Handle, &Result, sizeof Result))
                return;
        }
    }

    int Socket = -1;
};

TSpawner Spawner;

TChildResult RunChild(const std::vector<std::string>& Arguments, TChildOutput Output = TChildOutput::Shown,
    std::optional<int64_t> AddressLimit = std::nullopt)
{
    return Spawner.Run(Arguments, Output, AddressLimit);
}

// Wall-time median and the largest peak over the counted runs; Failed counts
// runs that did not end with status 0 (or, for one file, wrote other bytes
// than the floor).
struct TJobFigures {
    double Seconds = 0;
    double PeakMiB = 0;
    int Failed = 0;
};

std::string Milliseconds(double Seconds)
{
    char Text[32];
    const double Value = Seconds * 1000;
    std::snprintf(Text, sizeof Text, Value < 100 ? "%.1f ms" : "%.0f ms", Value);
    return Text;
}

std::string Fixed(double Value, int Decimals)
{
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.*f", Decimals, Value);
    return Text;
}

std::string MiB(double Value) { return Fixed(Value, 1) + " MiB"; }

std::string SizeName(int64_t Size)
{
    if (Size >= 1000 * Megabyte && Size % (1000 * Megabyte) == 0)
        return std::to_string(Size / (1000 * Megabyte)) + " GB";
    return std::to_string(Size / Megabyte) + " MB";
}

void Progress(const std::string& Text) { std::fprintf(stderr, "dravik-bench: %s\n", Text.c_str()); }

struct TSizeFigures {
    int64_t Size = 0;
    TPictureSize Picture;
    double BitmapMiB = 0;
    double Read = 0;
    double Quantize = 0;
    double Conversion = 0;
    double Export = 0;
    double Floor = 0;
    double Cjpeg = 0;
    double CjpegPeakMiB = 0;
    TJobFigures Job;
    // The same job writing a PNG, and the sizes of the PNG and of the PNG
    // with one pixel per cell.
    TJobFigures Png;
    int64_t PngBytes = 0;
    int64_t CellsBytes = 0;
    // Whole processes side by side: cat reading the input into /dev/null,
    // dravik-convert -j 1, and the medians of the per-round ratios.
    double Cat = 0;
    TJobFigures JobOne;
    double JobToCat = 0;
    // The parallel coder alone, on one thread, coding the finished mosaic's
    // rows in memory; and -j 1 over reading plus that.
    double CoderOne = 0;
    double OneToReadAndCoder = 0;
    size_t JpegBytes = 0;
    bool ExportMatchesFloor = false;
    bool CjpegMatchesFloor = false;
};

// Each stage's times over the counted runs of one input.
struct TSamples {
    std::vector<double> Read, Quantize, Conversion, Export, Floor, Cjpeg, Job, Png;
    std::vector<double> Cat, JobOne, JobToCat, CoderOne, OneToReadAndCoder;
};

// The mosaic's rows as the streaming export hands them to the coder: one luma
// row per band of cells, every row of a band the same pointer.
struct TBandRows {
    int Height = 0;
    size_t RowBytes = 0;
    std::vector<uint8_t> Rows;

    explicit TBandRows(const TBitmap& Mosaic)
        : Height(Mosaic.Height())
        , RowBytes(LumaRowBytes(Mosaic.Width()))
    {
        const int Bands = (Mosaic.Height() + CellSize - 1) / CellSize;
        Rows.resize(RowBytes * static_cast<size_t>(Bands));
        for (int Band = 0; Band < Bands; ++Band) {
            const uint8_t* Pixels = Mosaic.ScanLine(Band * CellSize);
            uint8_t* Row = Rows.data() + RowBytes * static_cast<size_t>(Band);
            for (int X = 0; X < Mosaic.Width(); ++X)
                Row[X] = Pixels[static_cast<size_t>(X) * 3];
            std::fill(Row + Mosaic.Width(), Row + RowBytes, Row[Mosaic.Width() - 1]);
        }
    }

    static bool Supply(void* Context, int, int McuRow, const uint8_t** Rows)
    {
        const auto* Bands = static_cast<const TBandRows*>(Context);
        for (int Row = 0; Row < 16; ++Row) {
            const int Y = std::min(16 * McuRow + Row, Bands->Height - 1);
            Rows[Row] = Bands->Rows.data() + Bands->RowBytes * static_cast<size_t>(Y / CellSize);
        }
        return true;
    }
};

bool CountBytes(void* Context, const uint8_t*, size_t Count)
{
    *static_cast<size_t*>(Context) += Count;
    return true;
}

// The parallel coder on one thread over the mosaic's band rows, in memory.
double TimeCoderAlone(const TBitmap& Mosaic)
{
    const TBandRows Bands(Mosaic);
    size_t Written = 0;
    const TParallelJob Job { Mosaic.Width(), Mosaic.Height(), TBandRows::Supply, const_cast<TBandRows*>(&Bands), 1, 0 };
    const auto Start = TClock::now();
    CompressLumaParallel(TJpegSettings { JpegQuality, false, false }, Job, CountBytes, &Written);
    return SecondsSince(Start);
}

TSizeFigures MeasureSize(const std::string& Folder, int64_t Size, int Runs, const std::string& Converter)
{
    TSizeFigures Figures;
    Figures.Size = Size;
    Figures.Picture = PictureSizeFor(Size);
    Figures.BitmapMiB
        = static_cast<double>(TBitmap::StrideFor(Figures.Picture.Width)) * Figures.Picture.Height / Mebibyte;
    const std::string Input = Folder + "/input-" + std::to_string(Size) + ".bin";
    const std::string Exported = Input + ".export.jpg";
    const std::string Ppm = Input + ".ppm";
    const std::string Encoded = Input + ".cjpeg.jpg";
    const std::string Converted = Input + ".job.jpg";
    const std::string ConvertedPng = Input + ".job.png";
    const std::string ConvertedOne = Input + ".job1.jpg";

    Progress("making the " + SizeName(Size) + " input");
    MakeInput(Input, Size, 0xD7A71C00u + static_cast<uint64_t>(Size));

    // The stages take turns within each round, so that a change in the
    // machine's load during the run falls on all of them alike.
    Progress("measuring " + SizeName(Size));
    TSamples Samples;
    std::vector<uint8_t> FloorBytes;
    for (int Run = WarmUpRun; Run < Runs; ++Run) {
        const bool Counted = Run >= 0;
        auto Time = [&](std::vector<double>& Into, const std::function<void()>& Work) {
            const auto Start = TClock::now();
            Work();
            if (Counted)
                Into.push_back(SecondsSince(Start));
        };
        Time(Samples.Read, [&] { ReadOnly(Input); });
        TConversionTimes Times;
        TBitmap Mosaic = ConvertInProcess(Input, Times);
        if (Counted) {
            Samples.Quantize.push_back(Times.Quantize);
            Samples.Conversion.push_back(Times.Build + Times.Quantize);
        }
        Time(Samples.Export, [&] { SaveBitmapAsJpeg(Mosaic, Exported); });
        Time(Samples.Floor, [&] { FloorBytes = EncodeWithLibjpeg(Mosaic); });
        const double CoderOne = TimeCoderAlone(Mosaic);
        if (Run == WarmUpRun)
            WritePpm(Mosaic, Ppm);
        // The bitmap is released before any child runs, so that no child
        // shares the machine's memory with it.
        Mosaic = TBitmap();

        const TChildResult Encoder = RunChild(
            { "/usr/bin/cjpeg", "-quality", std::to_string(JpegQuality), "-dct", "float", "-outfile", Encoded, Ppm });
        // dravik-convert flushes its output to disk, and on a journalling file
        // system that flush would also wait for cjpeg's unflushed output.
        FlushFile(Encoded);
        const TChildResult Job = RunChild({ Converter, Input, Converted });
        const TChildResult Png = RunChild({ Converter, "--format", "png", Input, ConvertedPng });
        const TChildResult Cat = RunChild({ "/bin/cat", Input }, TChildOutput::Discarded);
        const TChildResult JobOne = RunChild({ Converter, "-j", "1", Input, ConvertedOne });
        if (!Counted)
            continue;
        Samples.Png.push_back(Png.Seconds);
        Figures.Png.PeakMiB = std::max(Figures.Png.PeakMiB, Png.PeakMiB);
        Figures.Png.Failed += Png.Status != 0;
        Samples.Cat.push_back(Cat.Seconds);
        Samples.JobOne.push_back(JobOne.Seconds);
        Samples.JobToCat.push_back(Job.Seconds / Cat.Seconds);
        Samples.CoderOne.push_back(CoderOne);
        Samples.OneToReadAndCoder.push_back(JobOne.Seconds / (Cat.Seconds + CoderOne));
        Figures.JobOne.PeakMiB = std::max(Figures.JobOne.PeakMiB, JobOne.PeakMiB);
        Figures.JobOne.Failed += JobOne.Status != 0 || ReadWholeFile(ConvertedOne) != FloorBytes;
        Samples.Cjpeg.push_back(Encoder.Seconds);
        Samples.Job.push_back(Job.Seconds);
        Figures.CjpegPeakMiB = std::max(Figures.CjpegPeakMiB, Encoder.PeakMiB);
        Figures.Job.PeakMiB = std::max(Figures.Job.PeakMiB, Job.PeakMiB);
        Figures.Job.Failed += Job.Status != 0 || ReadWholeFile(Converted) != FloorBytes;
        Figures.CjpegMatchesFloor = Encoder.Status == 0 && ReadWholeFile(Encoded) == FloorBytes;
    }
    Figures.Read = Median(Samples.Read);
    Figures.Quantize = Median(Samples.Quantize);
    Figures.Conversion = Median(Samples.Conversion);
    Figures.Export = Median(Samples.Export);
    Figures.Floor = Median(Samples.Floor);
    Figures.Cjpeg = Median(Samples.Cjpeg);
    Figures.Job.Seconds = Median(Samples.Job);
    Figures.Png.Seconds = Median(Samples.Png);
    Figures.Cat = Median(Samples.Cat);
    Figures.JobOne.Seconds = Median(Samples.JobOne);
    Figures.JobToCat = Median(Samples.JobToCat);
    Figures.CoderOne = Median(Samples.CoderOne);
    Figures.OneToReadAndCoder = Median(Samples.OneToReadAndCoder);
    Figures.JpegBytes = FloorBytes.size();
    Figures.ExportMatchesFloor = ReadWholeFile(Exported) == FloorBytes;
    std::error_code Missing;
    Figures.PngBytes = static_cast<int64_t>(std::filesystem::file_size(ConvertedPng, Missing));
    if (RunChild({ Converter, "--format", "png", "--cells", Input, ConvertedPng }).Status == 0)
        Figures.CellsBytes = static_cast<int64_t>(std::filesystem::file_size(ConvertedPng, Missing));
    std::filesystem::remove(Ppm);
    for (const std::string& Path : { Input, Exported, Encoded, Converted, ConvertedPng, ConvertedOne })
        std::filesystem::remove(Path);
    return Figures;
}

std::vector<std::string> MakeBatchInputs(const std::string& InputFolder)
{
    Progress("making " + std::to_string(BatchFiles) + " inputs of " + SizeName(BatchFileSize));
    std::filesystem::create_directories(InputFolder);
    std::vector<std::string> Inputs;
    for (int File = 0; File < BatchFiles; ++File) {
        Inputs.push_back(InputFolder + "/part-" + std::to_string(File) + ".bin");
        MakeInput(Inputs.back(), BatchFileSize, 0xBA7C4000u + static_cast<uint64_t>(File));
    }
    return Inputs;
}

// One place the batch's outputs went to.
struct TBatchPlace {
    std::string Name;
    TJobFigures One;
    TJobFigures Many;
};

struct TBatchFigures {
    bool Supported = false;
    int Jobs = 0;
    std::vector<TBatchPlace> Places;
};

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

// The batch with -j 1 and -j Jobs into OutputFolder, the two runs taking
// turns so that a change in the machine's load falls on both alike.
TBatchPlace MeasureBatchInto(const std::string& OutputFolder, const std::string& Place, const std::string& Converter,
    const std::vector<std::string>& Inputs, int Jobs, int Runs)
{
    auto Command = [&](int Count) {
        std::vector<std::string> Arguments
            = { Converter, "--out-dir", OutputFolder, "-j", std::to_string(Count), "--" };
        Arguments.insert(Arguments.end(), Inputs.begin(), Inputs.end());
        return Arguments;
    };
    Progress("measuring the batch with -j 1 and -j " + std::to_string(Jobs) + " into " + Place);
    TBatchPlace Figures { Place, {}, {} };
    std::vector<double> One, Many;
    for (int Run = WarmUpRun; Run < Runs; ++Run)
        for (TJobFigures* Job : { &Figures.One, &Figures.Many }) {
            const TChildResult Result = RunChild(Command(Job == &Figures.One ? 1 : Jobs));
            if (Run < 0)
                continue;
            (Job == &Figures.One ? One : Many).push_back(Result.Seconds);
            Job->PeakMiB = std::max(Job->PeakMiB, Result.PeakMiB);
            Job->Failed += Result.Status != 0;
        }
    Figures.One.Seconds = Median(One);
    Figures.Many.Seconds = Median(Many);
    return Figures;
}

// The batch's outputs go to the folder of the other inputs, and also to a
// memory file system when there is one, which shows the converter's own
// scaling apart from the disk's flushes.
TBatchFigures MeasureBatch(const std::string& Folder, const std::string& Converter, int Jobs, int Runs)
{
    TBatchFigures Figures;
    Figures.Jobs = Jobs;
    Figures.Supported = RunChild({ Converter, "-j", "1", "--version" }, TChildOutput::Discarded).Status == 0;
    if (!Figures.Supported)
        return Figures;

    const std::string InputFolder = Folder + "/batch";
    const std::vector<std::string> Inputs = MakeBatchInputs(InputFolder);
    const std::string OutputFolder = Folder + "/batch-out";
    std::filesystem::create_directory(OutputFolder);
    Figures.Places.push_back(
        MeasureBatchInto(OutputFolder, FileSystemName(OutputFolder), Converter, Inputs, Jobs, Runs));
    std::filesystem::remove_all(OutputFolder);

    std::string MemoryFolder = std::string(MemoryFileSystem) + "/dravik-bench.XXXXXX";
    if (FileSystemName(MemoryFileSystem) == "tmpfs" && FileSystemName(Folder) != "tmpfs"
        && ::mkdtemp(MemoryFolder.data())) {
        Figures.Places.push_back(MeasureBatchInto(MemoryFolder, "tmpfs", Converter, Inputs, Jobs, Runs));
        std::filesystem::remove_all(MemoryFolder);
    }
    std::filesystem::remove_all(InputFolder);
    return Figures;
}

// Inputs named by a list (--files-from): this many files of ListedFileSize
// bytes each, in a memory file system when there is one.
constexpr int ListedCounts[] = { 20'000, 1'000'000 };
constexpr int64_t ListedFileSize = 3;
// Runs of the longest list: each takes some minutes.
constexpr int LongListRuns = 1;

struct TListFigures {
    int Count = 0;
    int Runs = 0;
    TJobFigures Job;
};

// Makes Count files in Folder/in and a NUL-separated list of them; returns the list's name.
std::string MakeListedInputs(const std::string& Folder, int Count)
{
    Progress("making " + std::to_string(Count) + " listed inputs of " + std::to_string(ListedFileSize) + " bytes");
    std::filesystem::create_directories(Folder + "/in");
    const std::string List = Folder + "/list";
    TOutputFile Names(List);
    std::string Pending;
    const std::vector<uint8_t> Bytes(static_cast<size_t>(ListedFileSize), 0x40);
    for (int File = 0; File < Count; ++File) {
        const std::string Name = Folder + "/in/f" + std::to_string(File) + ".bin";
        const int Handle = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (Handle < 0 || ::write(Handle, Bytes.data(), Bytes.size()) != ListedFileSize || ::close(Handle) != 0)
            throw std::runtime_error("cannot make " + Name + ": " + std::strerror(errno));
        Pending.append(Name.c_str(), Name.size() + 1);
        if (Pending.size() > ReadPiece || File + 1 == Count) {
            Names.Write(Pending.data(), Pending.size());
            Pending.clear();
        }
    }
    Names.Close();
    return List;
}

// Each list through "-0 --files-from LIST --out-dir", all processors, into a
// fresh output folder every run.
std::vector<TListFigures> MeasureLists(const std::string& Folder, const std::string& Converter, int Runs)
{
    std::string Place = std::string(MemoryFileSystem) + "/dravik-bench.XXXXXX";
    if (FileSystemName(MemoryFileSystem) != "tmpfs" || !::mkdtemp(Place.data()))
        Place = Folder + "/lists";
    std::vector<TListFigures> Figures;
    for (const int Count : ListedCounts) {
        const std::string List = MakeListedInputs(Place, Count);
        const std::string Output = Place + "/out";
        TListFigures Measured { Count, Count > ListedCounts[0] ? LongListRuns : Runs, {} };
        Progress("measuring " + std::to_string(Count) + " listed inputs");
        std::vector<double> Seconds;
        for (int Run = 0; Run < Measured.Runs; ++Run) {
            std::filesystem::remove_all(Output);
            std::filesystem::create_directory(Output);
            const TChildResult Result
                = RunChild({ Converter, "-0", "--files-from", List, "--out-dir", Output }, TChildOutput::Discarded);
            Seconds.push_back(Result.Seconds);
            Measured.Job.PeakMiB = std::max(Measured.Job.PeakMiB, Result.PeakMiB);
            Measured.Job.Failed += Result.Status != 0;
        }
        Measured.Job.Seconds = Median(Seconds);
        Figures.push_back(Measured);
        std::filesystem::remove_all(Place);
        std::filesystem::create_directories(Place);
    }
    std::filesystem::remove_all(Place);
    return Figures;
}

struct TSparseFigures {
    TPictureSize Picture;
    TChildResult Job;
    std::optional<int64_t> AddressLimit;
    TChildResult Refusal;
};

std::optional<int64_t> AvailableMemory()
{
    std::ifstream Info("/proc/meminfo");
    std::string Name;
    int64_t KiB = 0;
    std::string Unit;
    while (Info >> Name >> KiB >> Unit)
        if (Name == "MemAvailable:")
            return KiB * 1024;
    return std::nullopt;
}

TSparseFigures MeasureSparse(const std::string& Folder, const std::string& Converter)
{
    TSparseFigures Figures;
    Figures.Picture = PictureSizeFor(SparseSize);
    const std::string Input = Folder + "/sparse-6g.bin";
    const std::string Output = Folder + "/sparse-6g.jpg";
    MakeSparseFile(Input, SparseSize);
    if (const std::optional<int64_t> Available = AvailableMemory())
        Figures.AddressLimit = *Available - MemoryReserve;
    Progress("measuring the sparse " + SizeName(SparseSize) + " input (one run)");
    Figures.Job = RunChild({ Converter, Input, Output }, TChildOutput::Shown, Figures.AddressLimit);
    std::filesystem::remove(Input);
    std::filesystem::remove(Output);

    const std::string TooLarge = Folder + "/sparse-too-large.bin";
    MakeSparseFile(TooLarge, MaxInputSize + 1);
    Figures.Refusal = RunChild({ Converter, TooLarge, Output }, TChildOutput::Discarded);
    std::filesystem::remove(TooLarge);
    std::filesystem::remove(Output);
    return Figures;
}

std::string MachineLine(int Runs)
{
    std::ifstream CpuInfo("/proc/cpuinfo");
    std::string Line, Model = "unknown processor";
    while (std::getline(CpuInfo, Line))
        if (Line.rfind("model name", 0) == 0) {
            Model = Line.substr(Line.find(':') + 2);
            break;
        }
    utsname System {};
    ::uname(&System);
    const long Pages = ::sysconf(_SC_PHYS_PAGES);
    double Load = 0;
    ::getloadavg(&Load, 1);
    const double MemoryGiB = static_cast<double>(Pages) * ::sysconf(_SC_PAGESIZE) / (Mebibyte * 1024);
    return Model + ", " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " cores, " + Fixed(MemoryGiB, 0)
        + " GiB, Linux " + System.release + ", libjpeg-turbo " DRAVIK_VERSION_TEXT(LIBJPEG_TURBO_VERSION)
        + ", load average " + Fixed(Load, 1) + " at the start; median of " + std::to_string(Runs)
        + " runs after one warm-up run, page cache warm.";
}

std::string Mark(bool Met) { return Met ? "met" : "**not met**"; }

void PrintPngReport(std::ostringstream& Out, const std::vector<TSizeFigures>& Sizes)
{
    Out << "\n| input | JPEG job | PNG job | PNG / JPEG | PNG / floor | JPEG peak | PNG peak | JPEG | PNG | "
           "PNG, a pixel per cell |\n"
        << "|---|---|---|---|---|---|---|---|---|---|\n";
    for (const TSizeFigures& Size : Sizes)
        Out << "| " << SizeName(Size.Size) << " | " << Milliseconds(Size.Job.Seconds) << " | "
            << Milliseconds(Size.Png.Seconds) << (Size.Png.Failed ? " **failed**" : "") << " | "
            << Fixed(Size.Png.Seconds / Size.Job.Seconds, 2) << " | " << Fixed(Size.Png.Seconds / Size.Floor, 2)
            << " | " << MiB(Size.Job.PeakMiB) << " | " << MiB(Size.Png.PeakMiB) << " | "
            << Fixed(static_cast<double>(Size.JpegBytes) / 1000, 0) << " kB | "
            << Fixed(static_cast<double>(Size.PngBytes) / 1000, 0) << " kB | "
            << Fixed(static_cast<double>(Size.CellsBytes) / 1000, 1) << " kB |\n";
}

void PrintListReport(std::ostringstream& Out, const std::vector<TListFigures>& Lists)
{
    Out << "\n| listed inputs (" << ListedFileSize
        << " bytes each, -0 --files-from, --out-dir) | runs | time | "
           "per file | peak memory | limit |\n|---|---|---|---|---|---|\n";
    for (const TListFigures& List : Lists)
        Out << "| " << List.Count << " | " << List.Runs << " | " << Milliseconds(List.Job.Seconds) << " | "
            << Fixed(List.Job.Seconds / List.Count * 1e6, 1) << " us | " << MiB(List.Job.PeakMiB) << " | "
            << Mark(List.Job.PeakMiB <= StreamingMemoryTarget && List.Job.Failed == 0) << " |\n";
}

// The job as a user meets it, next to reading the file: whole processes run
// in turn within each round, the ratios taken per round.
void PrintReadingTable(std::ostringstream& Out, const std::vector<TSizeFigures>& Sizes)
{
    Out << "\n| input | cat > /dev/null | dravik-convert | job / cat | limit | -j 1 | coder alone, 1 thread | "
           "-j 1 / (cat + coder) | limit | peak, default / -j 1 | same bytes |\n"
        << "|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const TSizeFigures& Size : Sizes) {
        const double JobLimit = Size.Size == LargeTargetSize ? ReadingJobTarget
            : Size.Size == TargetSize                        ? SmallReadingJobTarget
                                                             : 0;
        const double OneLimit = Size.Size == LargeTargetSize ? OneThreadTarget : 0;
        auto Judged = [](double Value, double Limit) {
            return Limit > 0 ? "<= " + Fixed(Limit, 2) + ": " + Mark(Value <= Limit) : std::string("-");
        };
        const bool Peaks = std::max(Size.Job.PeakMiB, Size.JobOne.PeakMiB) <= StreamingMemoryTarget;
        Out << "| " << SizeName(Size.Size) << " | " << Milliseconds(Size.Cat) << " | " << Milliseconds(Size.Job.Seconds)
            << " | " << Fixed(Size.JobToCat, 2) << " | " << Judged(Size.JobToCat, JobLimit) << " | "
            << Milliseconds(Size.JobOne.Seconds) << " | " << Milliseconds(Size.CoderOne) << " | "
            << Fixed(Size.OneToReadAndCoder, 2) << " | " << Judged(Size.OneToReadAndCoder, OneLimit) << " | "
            << MiB(Size.Job.PeakMiB) << " / " << MiB(Size.JobOne.PeakMiB) << (Peaks ? "" : " **over 64 MiB**") << " | "
            << (Size.Job.Failed + Size.JobOne.Failed == 0 ? "yes" : "**no**") << " |\n";
    }
    Out << "\nThe coder alone: the parallel coder on one thread coding the finished mosaic's rows in memory, "
           "one luma row per band of cells, as the streaming export hands them over. \"same bytes\": every "
           "run, by default and with -j 1, wrote the floor's bytes.\n";
}

void PrintReport(const std::vector<TSizeFigures>& Sizes, const std::optional<TBatchFigures>& Batch,
    const std::optional<TSparseFigures>& Sparse, const std::vector<TListFigures>& Lists, const std::string& Machine)
{
    std::ostringstream Out;
    Out << "# Benchmark results\n\n"
        << Machine << "\n\n"
        << "Inputs: a smooth random field of tones over the picture plane (a knot every " << KnotSpacing
        << " pixels, tones " << KnotToneLow << " to " << KnotToneHigh << ", bilinear between) plus uniform noise of +-"
        << ByteNoise << " on every byte, from a fixed generator, so the mosaic has black and white islands. "
        << "The floor is libjpeg alone encoding the finished bitmap with the export's settings, in memory.\n\n";

    Out << "| input | picture | read | conversion | of which quantize | export | floor | cjpeg process | "
           "dravik-convert |\n"
        << "|---|---|---|---|---|---|---|---|---|\n";
    for (const TSizeFigures& Size : Sizes)
        Out << "| " << SizeName(Size.Size) << " | " << Size.Picture.Width << " x " << Size.Picture.Height << " | "
            << Milliseconds(Size.Read) << " | " << Milliseconds(Size.Conversion) << " | " << Milliseconds(Size.Quantize)
            << " | " << Milliseconds(Size.Export) << " | " << Milliseconds(Size.Floor) << " | "
            << Milliseconds(Size.Cjpeg) << " | " << Milliseconds(Size.Job.Seconds) << " |\n";

    Out << "\n| input | conversion / floor | export / floor | cjpeg / floor | dravik-convert / floor | bitmap | "
           "dravik-convert peak | cjpeg peak | JPEG | same bytes |\n"
        << "|---|---|---|---|---|---|---|---|---|---|\n";
    for (const TSizeFigures& Size : Sizes) {
        const bool Same = Size.ExportMatchesFloor && Size.CjpegMatchesFloor && Size.Job.Failed == 0;
        Out << "| " << SizeName(Size.Size) << " | " << Fixed(Size.Conversion / Size.Floor, 2) << " | "
            << Fixed(Size.Export / Size.Floor, 2) << " | " << Fixed(Size.Cjpeg / Size.Floor, 2) << " | "
            << Fixed(Size.Job.Seconds / Size.Floor, 2) << " | " << MiB(Size.BitmapMiB) << " | " << MiB(Size.Job.PeakMiB)
            << " | " << MiB(Size.CjpegPeakMiB) << " | " << Fixed(Size.JpegBytes / Mebibyte, 2) << " MiB | "
            << (Same ? "yes" : "**no**") << " |\n";
    }
    Out << "\n\"same bytes\": the export, cjpeg and every dravik-convert run wrote exactly the floor's bytes.\n";
    PrintPngReport(Out, Sizes);
    if (!Lists.empty())
        PrintListReport(Out, Lists);

    PrintReadingTable(Out, Sizes);

    Out << "\n| target | measured | limit | |\n|---|---|---|---|\n";
    auto Find = [&](int64_t Wanted) -> const TSizeFigures* {
        for (const TSizeFigures& Size : Sizes)
            if (Size.Size == Wanted)
                return &Size;
        return nullptr;
    };
    // Time targets are judged against the floor in memory; the ratio to the
    // cjpeg process, the looser reading of "libjpeg alone", is shown beside it.
    auto Ratio = [&](const std::string& What, double Seconds, const TSizeFigures& Size, double Limit) {
        const double Value = Seconds / Size.Floor;
        const double ToCjpeg = Seconds / Size.Cjpeg;
        Out << "| " << What << " | " << Fixed(Value, 2) << " x floor (" << Fixed(ToCjpeg, 2)
            << " x cjpeg) | <= " << Fixed(Limit, 2) << " x floor | "
            << (Value <= Limit            ? "met"
                       : ToCjpeg <= Limit ? "met against cjpeg only"
                                          : "**not met**")
            << " |\n";
    };
    auto Memory = [&](const std::string& What, double Value, double Limit) {
        Out << "| " << What << " | " << MiB(Value) << " | <= " << MiB(Limit) << " | " << Mark(Value <= Limit) << " |\n";
    };
    if (const TSizeFigures* Size = Find(TargetSize)) {
        Ratio("100 MB: dravik-convert job", Size->Job.Seconds, *Size, JobTarget);
        Ratio("100 MB: conversion alone", Size->Conversion, *Size, ConversionTarget);
        Memory("100 MB: dravik-convert peak memory (1.1 x bitmap + 20 MiB)", Size->Job.PeakMiB,
            MemoryTargetFactor * Size->BitmapMiB + MemoryTargetExtra);
        Ratio("100 MB: dravik-convert job", Size->Job.Seconds, *Size, StreamingJobTarget);
        Memory("100 MB: dravik-convert peak memory", Size->Job.PeakMiB, StreamingMemoryTarget);
    }
    if (const TSizeFigures* Size = Find(LargeTargetSize)) {
        Ratio("1 GB: dravik-convert job", Size->Job.Seconds, *Size, StreamingJobTarget);
        Memory("1 GB: dravik-convert peak memory", Size->Job.PeakMiB, StreamingMemoryTarget);
    }
    if (Sparse && Sparse->Job.Status == 0)
        Memory("sparse 6 GB: dravik-convert peak memory", Sparse->Job.PeakMiB, StreamingMemoryTarget);

    if (Batch) {
        Out << "\n";
        if (!Batch->Supported)
            Out << "Batch of " << BatchFiles << " x 4 MB: skipped, this dravik-convert does not know -j yet.\n";
        for (const TBatchPlace& Place : Batch->Places)
            Out << "Batch of " << BatchFiles << " x 4 MB with --out-dir into " << Place.Name << ": -j 1 "
                << Milliseconds(Place.One.Seconds) << ", peak " << MiB(Place.One.PeakMiB) << "; -j " << Batch->Jobs
                << " " << Milliseconds(Place.Many.Seconds) << ", peak " << MiB(Place.Many.PeakMiB) << " ("
                << Fixed(Place.One.Seconds / Place.Many.Seconds, 2) << " x faster)"
                << (Place.One.Failed + Place.Many.Failed ? "; **some runs failed**" : "") << ".\n";
    }
    if (Sparse) {
        Out << "\nSparse " << SizeName(SparseSize) << " input (" << Sparse->Picture.Width << " x "
            << Sparse->Picture.Height << ", one run): ";
        if (Sparse->Job.Status == 0)
            Out << Milliseconds(Sparse->Job.Seconds) << ", peak " << MiB(Sparse->Job.PeakMiB);
        else
            Out << "**failed** with status " << Sparse->Job.Status << " after " << Milliseconds(Sparse->Job.Seconds)
                << (Sparse->AddressLimit ? " (address space capped at " + MiB(*Sparse->AddressLimit / Mebibyte) + ")"
                                         : "");
        Out << ". A sparse file one byte past the limit: "
            << (Sparse->Refusal.Status == 1 ? "refused in " + Milliseconds(Sparse->Refusal.Seconds)
                                            : "**status " + std::to_string(Sparse->Refusal.Status) + "**")
            << ".\n";
    }
    std::fputs(Out.str().c_str(), stdout);
}

const char* const UsageText
    = "Usage: dravik-bench [--dir DIR] [--runs N] [--sizes MB,...] [--batch] [--sparse] [--lists]\n"
      "                    [--converter PATH]\n"
      "Measures the conversion, the export, libjpeg alone and the whole dravik-convert job\n"
      "on generated inputs (default 4, 100 and 1000 MB) and prints a Markdown report.\n"
      "  --dir DIR        where the inputs are made (default: $TMPDIR or the system's); removed at the end\n"
      "  --runs N         runs per measurement, the median is shown (default 7)\n"
      "  --sizes MB,...   the input sizes in megabytes (10^6 bytes)\n"
      "  --batch          also 64 files of 4 MB with --out-dir -j 1 and -j <cores>, into\n"
      "                   DIR's file system and into /dev/shm when that is a tmpfs\n"
      "  --sparse         also a sparse 6 GB input, one run\n"
      "  --lists          also 20,000 and 1,000,000 tiny inputs named by a list (--files-from)\n"
      "  --converter PATH the dravik-convert to run (default: next to this program)\n"
      "  --make-batch DIR only make the batch's inputs in DIR and keep them, for profiling\n"
      "  --make-input MB FILE  only make the input of MB megabytes as FILE, for profiling\n";

// A folder of this run's own, removed with everything in it at the end.
class TScratchFolder {
public:
    explicit TScratchFolder(const std::string& Parent)
    {
        std::string Template = Parent + "/dravik-bench.XXXXXX";
        if (!::mkdtemp(Template.data()))
            throw std::runtime_error("cannot make a folder in " + Parent + ": " + std::strerror(errno));
        Path = Template;
    }
    ~TScratchFolder()
    {
        std::error_code Ignored;
        std::filesystem::remove_all(Path, Ignored);
    }
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    const std::string& Name() const { return Path; }

private:
    std::string Path;
};

} // namespace

int main(int argc, char** argv)
{
    Spawner.Start();
    std::string Parent = std::filesystem::temp_directory_path().string();
    int Runs = DefaultRuns;
    std::vector<int64_t> Sizes(std::begin(DefaultSizes), std::end(DefaultSizes));
    bool WithBatch = false;
    bool WithSparse = false;
    bool WithLists = false;
    std::string Converter = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "dravik-convert").string();
    for (int Index = 1; Index < argc; ++Index) {
        const std::string Argument = argv[Index];
        const bool HasValue = Index + 1 < argc;
        if (Argument == "--dir" && HasValue) {
            Parent = argv[++Index];
        } else if (Argument == "--runs" && HasValue) {
            Runs = std::max(1, std::atoi(argv[++Index]));
        } else if (Argument == "--sizes" && HasValue) {
            Sizes.clear();
            std::istringstream List(argv[++Index]);
            for (std::string Item; std::getline(List, Item, ',');)
                if (const int64_t Value = std::atoll(Item.c_str()); Value > 0)
                    Sizes.push_back(Value * Megabyte);
        } else if (Argument == "--converter" && HasValue) {
            Converter = argv[++Index];
        } else if (Argument == "--batch") {
            WithBatch = true;
        } else if (Argument == "--sparse") {
            WithSparse = true;
        } else if (Argument == "--lists") {
            WithLists = true;
        } else if (Argument == "--make-input" && Index + 2 < argc) {
            const int64_t Size = std::atoll(argv[Index + 1]) * Megabyte;
            MakeInput(argv[Index + 2], Size, 0xD7A71C00u + static_cast<uint64_t>(Size));
            return EXIT_SUCCESS;
        } else if (Argument == "--make-batch" && HasValue) {
            MakeBatchInputs(argv[++Index]);
            return EXIT_SUCCESS;
        } else {
            std::fputs(UsageText, Argument == "--help" ? stdout : stderr);
            return Argument == "--help" ? EXIT_SUCCESS : 2;
        }
    }
    if (::access(Converter.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "dravik-bench: cannot run %s\n", Converter.c_str());
        return EXIT_FAILURE;
    }

    try {
        const std::string Machine = MachineLine(Runs);
        const TScratchFolder Folder(Parent);
        std::vector<TSizeFigures> Figures;
        for (const int64_t Size : Sizes)
            Figures.push_back(MeasureSize(Folder.Name(), Size, Runs, Converter));
        std::optional<TBatchFigures> Batch;
        if (WithBatch)
            Batch = MeasureBatch(Folder.Name(), Converter, static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)), Runs);
        std::optional<TSparseFigures> Sparse;
        if (WithSparse)
            Sparse = MeasureSparse(Folder.Name(), Converter);
        std::vector<TListFigures> Lists;
        if (WithLists)
            Lists = MeasureLists(Folder.Name(), Converter, Runs);
        PrintReport(Figures, Batch, Sparse, Lists, Machine);
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "dravik-bench: %s\n", Error.what());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
