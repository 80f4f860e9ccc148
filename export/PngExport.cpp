#include "export/PngExport.h"

#include "export/internal/PngParts.h"
#include "export/internal/PngWriting.h"

#include "convert/BandReader.h"
#include "platform/FileStream.h"
#include "platform/OrderedWindow.h"
#include "platform/SafeFile.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The compressed bytes of one IDAT chunk; the last holds the rest.
constexpr size_t ChunkBytes = 256 * 1024;
// The zlib header (RFC 1950, 2.2) of the deflate stream the parts make:
// deflate with a 32K window, the default compression level.
constexpr std::array<uint8_t, 2> ZlibHeader = { 0x78, 0x9C };

// The parts of the picture, coded on the calling thread and Workers more,
// and handed to the calling thread in order. At most Window parts are coded
// ahead of the one the file is written up to, so the memory does not grow
// with the picture.
class TPartQueue {
public:
    TPartQueue(TPngPartCoder& Caller, TFileStream& Stream, TPictureFormat Format, const std::string& FileName,
        std::atomic<int64_t>* BytesDone, int Workers);
    // Stops the other threads and waits for them.
    ~TPartQueue();
    TPartQueue(const TPartQueue&) = delete;
    TPartQueue& operator=(const TPartQueue&) = delete;

    int Parts() const { return Window.Total(); }

    // Part Part, the parts taken one after another from 0, coded; the
    // calling thread codes parts meanwhile. Valid until Release(Part).
    // Throws what coding a part threw, on any thread.
    const TCodedPart& Wait(int Part);
    void Release(int Part);

private:
    void Work(TFileStream& Stream, TPictureFormat Format, const std::string& FileName, std::atomic<int64_t>* BytesDone,
        int64_t Size) noexcept;
    // Takes the next part to code, waiting for room; false when there is none.
    bool Take(int& Part);
    void Coded(int Part);

    // A part, and its number once it is coded; -1 before.
    struct TPartSlot {
        TCodedPart Part;
        int Coded = -1;
    };

    TPngPartCoder& Own;
    // Guards what follows; Changed tells of every change.
    std::mutex Guard;
    std::condition_variable Changed;
    TOrderedWindow<TPartSlot> Window;
    bool Halted = false;
    std::exception_ptr Failure;
    std::vector<std::thread> Threads;
};

TPartQueue::TPartQueue(TPngPartCoder& Caller, TFileStream& Stream, TPictureFormat Format, const std::string& FileName,
    std::atomic<int64_t>* BytesDone, int Workers)
    : Own(Caller)
    , Window(PartCount(Caller.Reader()), 2 * (Workers + 1))
{
    const int64_t Size = Stream.Size();
    for (int Thread = 0; Thread < std::min(Workers, Window.Total() - 1); ++Thread) {
        try {
            Threads.emplace_back([=, this, &Stream, &FileName] { Work(Stream, Format, FileName, BytesDone, Size); });
        } catch (const std::system_error&) {
            // The threads started share the work with the calling one.
            break;
        }
    }
}

TPartQueue::~TPartQueue()
{
    {
        std::lock_guard Lock(Guard);
        Halted = true;
    }
    Changed.notify_all();
    for (std::thread& Thread : Threads)
        Thread.join();
}

void TPartQueue::Work(TFileStream& Stream, TPictureFormat Format, const std::string& FileName,
    std::atomic<int64_t>* BytesDone, int64_t Size) noexcept
{
    try {
        TPngPartCoder Mine(Stream, Format, FileName, BytesDone, Size);
        int Part = 0;
        while (Take(Part)) {
            // The slot is this thread's until the part is marked coded.
            Mine.Code(Part, Window[Part].Part);
            Coded(Part);
        }
    } catch (...) {
        {
            std::lock_guard Lock(Guard);
            if (!Failure)
                Failure = std::current_exception();
            Halted = true;
        }
        Changed.notify_all();
    }
}

bool TPartQueue::Take(int& Part)
{
    std::unique_lock Lock(Guard);
    Changed.wait(Lock, [&] { return Halted || Window.Taken() >= Window.Total() || Window.CanTake(); });
    if (Halted || Window.Taken() >= Window.Total())
        return false;
    Part = Window.Take();
    return true;
}

void TPartQueue::Coded(int Part)
{
    {
        std::lock_guard Lock(Guard);
        Window[Part].Coded = Part;
    }
    Changed.notify_all();
}

const TCodedPart& TPartQueue::Wait(int Part)
{
    std::unique_lock Lock(Guard);
    while (Window[Part].Coded != Part) {
        if (Failure)
            std::rethrow_exception(Failure);
        if (!Window.CanTake()) {
            Changed.wait(Lock);
            continue;
        }
        const int Mine = Window.Take();
        Lock.unlock();
        Own.Code(Mine, Window[Mine].Part);
        Lock.lock();
        Window[Mine].Coded = Mine;
        Changed.notify_all();
    }
    return Window[Part].Part;
}

void TPartQueue::Release(int Part)
{
    {
        std::lock_guard Lock(Guard);
        while (Window.Released() <= Part)
            Window.Release();
    }
    Changed.notify_all();
}

// Writes the signature and the header. Owns nothing with a destructor, so
// that libpng's error may jump back into it; returns false when it did.
bool StartPng(TPngJob& Job, TPictureSize Png)
{
    if (setjmp(png_jmpbuf(Job.Png)))
        return false;
    png_set_write_fn(Job.Png, nullptr, WriteToOutput, FlushOutput);
    png_set_IHDR(Job.Png, Job.Info, static_cast<png_uint_32>(Png.Width), static_cast<png_uint_32>(Png.Height), 1,
        PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(Job.Png, Job.Info);
    return true;
}

// Writes one chunk; the same for the jump as StartPng. The picture data goes
// in as chunks of its own: png_write_end would refuse a file whose IDAT
// chunks libpng did not make, so the IEND chunk is written the same way.
bool WriteChunk(TPngJob& Job, const char* Name, const uint8_t* Data, size_t Length)
{
    if (setjmp(png_jmpbuf(Job.Png)))
        return false;
    png_write_chunk(Job.Png, reinterpret_cast<png_const_bytep>(Name), Data, Length);
    return true;
}

// Cuts the compressed stream into IDAT chunks of ChunkBytes bytes, the last
// holding the rest.
class TIdatWriter {
public:
    TIdatWriter(TPngJob& Shared, const std::string& Name)
        : Job(Shared)
        , FileName(Name)
    {
        Pending.reserve(ChunkBytes);
    }

    void Add(const uint8_t* Bytes, size_t Count)
    {
        while (Count > 0) {
            const size_t Taken = std::min(Count, ChunkBytes - Pending.size());
            Pending.insert(Pending.end(), Bytes, Bytes + Taken);
            Bytes += Taken;
            Count -= Taken;
            if (Pending.size() == ChunkBytes)
                Flush();
        }
    }

    void Flush()
    {
        if (!Pending.empty())
            Write("IDAT", Pending.data(), Pending.size());
        Pending.clear();
    }

    // Throws EWriteError or EPNG.
    void Write(const char* Name, const uint8_t* Data, size_t Length)
    {
        if (!WriteChunk(Job, Name, Data, Length))
            ThrowPngFailure(Job, FileName);
    }

private:
    TPngJob& Job;
    const std::string& FileName;
    std::vector<uint8_t> Pending;
};

// The Adler-32 that ends the zlib stream, most significant byte first.
std::array<uint8_t, 4> AdlerBytes(uint32_t Adler)
{
    return { static_cast<uint8_t>(Adler >> 24), static_cast<uint8_t>(Adler >> 16), static_cast<uint8_t>(Adler >> 8),
        static_cast<uint8_t>(Adler) };
}

// Writes the PNG of the coder's mosaic into File. Throws EOutOfMemory,
// EReadError, EWriteError or EPNG.
void WritePng(TPartQueue& Queue, TReplacingFile& File, const std::string& FileName, TPictureSize Png)
{
    TPngOutput Output { &File, {} };
    Output.Buffer.reserve(OutputBytes);
    TPngJob Job;
    Job.Output = &Output;
    TPngWriter Writer(Job);
    if (!Writer.Created())
        throw EOutOfMemory(FileErrorMessage(ConvertErrorFormat, FileName, "Out of memory"));
    if (!StartPng(Job, Png))
        ThrowPngFailure(Job, FileName);
    TIdatWriter Idat(Job, FileName);
    Idat.Add(ZlibHeader.data(), ZlibHeader.size());
    uint32_t Adler = static_cast<uint32_t>(adler32(0, nullptr, 0));
    for (int Part = 0; Part < Queue.Parts(); ++Part) {
        const TCodedPart& Coded = Queue.Wait(Part);
        Idat.Add(Coded.Bytes.get(), Coded.Size);
        Adler = static_cast<uint32_t>(adler32_combine(Adler, Coded.Adler, static_cast<z_off_t>(Coded.RawBytes)));
        Queue.Release(Part);
    }
    const std::array<uint8_t, 4> Check = AdlerBytes(Adler);
    Idat.Add(Check.data(), Check.size());
    Idat.Flush();
    Idat.Write("IEND", nullptr, 0);
    if (!Output.Flush())
        File.ThrowWriteError(Output.Error);
}

} // namespace

TUncommittedPicture ConvertStreamToUncommittedPng(
    TFileStream& Stream, const std::string& FileName, TPictureFormat Format, const TStreamExportOptions& Options)
{
    TPngPartCoder Coder(Stream, Format, FileName, Options.BytesDone, Stream.Size());
    const TBandReader& Reader = Coder.Reader();
    const TPictureSize Picture = Reader.Picture();
    const TPictureSize Png
        = Format == TPictureFormat::PngCells ? TPictureSize { Reader.CellColumns(), Reader.BandCount() } : Picture;
    auto File = std::make_unique<TReplacingFile>(FileName, Options.Existing, Options.Folders, Options.Check);
    if (Picture.Width > 0 && Picture.Height > 0) {
        TPartQueue Queue(Coder, Stream, Format, FileName, Options.BytesDone, std::max(0, Options.ReadingThreads));
        WritePng(Queue, *File, FileName, Png);
    }
    return { Png, std::move(File) };
}
