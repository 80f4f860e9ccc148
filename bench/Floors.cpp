/*
 * Gives the benchmark its lower bounds: how fast a plain program reads one file on several
 * threads, and how fast it writes a set of small files and flushes them. The command builders name
 * this very executable with a mode word, and RunFloorMode recognises that word in the child
 * process and runs the floor there. For writing, MakePack must first store a folder's files in one
 * pack, which WriteFloor loads whole and unpacks record by record. Packer and unpacker share the
 * record layout, so a change to one needs the same change in the other.
 */
#include "Floors.h"

#include "Common.h"
#include "Inputs.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* ReadFloorMode = "--read-floor";
constexpr const char* WriteFloorMode = "--write-floor";

// The link leads to the running executable whatever argv[0] or the current folder is, so the child
// is the same build.
std::string ThisProgram() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Reads the bytes from Start up to, not including, End. False means no buffer, a read error, or a
// file that ended early. pread carries its own offset, so threads can share Handle without moving
// each other's position.
bool ReadShare(int Handle, int64_t Start, int64_t End)
{
    std::unique_ptr<void, decltype(&std::free)> Buffer(std::aligned_alloc(4096, ReadPiece), &std::free);
    if (!Buffer)
        return false;
    while (Start < End) {
        const size_t Wanted = static_cast<size_t>(std::min<int64_t>(End - Start, ReadPiece));
        const ssize_t Got = ::pread(Handle, Buffer.get(), Wanted, Start);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0)
            return false;
        Start += Got;
    }
    return true;
}

// A write may take fewer bytes than asked, so the rest is offered again. A result of 0 counts as
// failure, or the loop could spin forever.
bool WriteAll(int Handle, const char* Bytes, size_t Size)
{
    while (Size > 0) {
        const ssize_t Done = ::write(Handle, Bytes, Size);
        if (Done < 0 && errno == EINTR)
            continue;
        if (Done <= 0)
            return false;
        Bytes += Done;
        Size -= static_cast<size_t>(Done);
    }
    return true;
}

// One packed file: its name, a NUL byte, its size as 8 bytes, its bytes.
bool WritePacked(int Folder, std::string_view& Packed)
{
    const size_t NameEnd = Packed.find('\0');
    if (NameEnd == std::string_view::npos || Packed.size() < NameEnd + 1 + sizeof(uint64_t))
        return false;
    const std::string Name(Packed.substr(0, NameEnd));
    uint64_t Size = 0;
    // Copied, not read through a pointer, since names of varying length leave the size at any
    // alignment.
    std::memcpy(&Size, Packed.data() + NameEnd + 1, sizeof Size);
    const char* Bytes = Packed.data() + NameEnd + 1 + sizeof Size;
    // Subtracting keeps a huge Size from wrapping a sum around; the check above ensures that the
    // header fits.
    if (Packed.size() - (NameEnd + 1 + sizeof Size) < Size)
        return false;
    // For the name "a" and 3 bytes, 2 + 8 + 3 = 13 bytes are dropped. Bytes stays valid, as only
    // the view moves.
    Packed.remove_prefix(NameEnd + 1 + sizeof Size + Size);
    const std::string Temporary = "." + Name + ".tmp";
    const int Handle = ::openat(Folder, Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (Handle < 0)
        return false;
    const bool Written = WriteAll(Handle, Bytes, static_cast<size_t>(Size));
    // close stands first so that it runs even after a failed write; the rename needs both to have
    // succeeded.
    return ::close(Handle) == 0 && Written && ::renameat(Folder, Temporary.c_str(), Folder, Name.c_str()) == 0;
}

} // namespace

int ReadFloor(const std::string& File, int Threads)
{
    const int Handle = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat Status = {};
    if (Handle < 0 || ::fstat(Handle, &Status) != 0)
        return EXIT_FAILURE;
    // Rounded up so that no tail is lost: 10 bytes on 4 threads give shares of 3, 3, 3 and 1.
    // Threads must be at least 1.
    const int64_t Share = (Status.st_size + Threads - 1) / Threads;
    std::vector<std::thread> Readers;
    // One char per thread is a memory location of its own; vector<bool> would pack the flags into
    // shared words and the threads would race.
    std::vector<char> Read(static_cast<size_t>(Threads), 0);
    for (int Thread = 0; Thread < Threads; ++Thread) {
        const int64_t Start = std::min<int64_t>(Status.st_size, Share * Thread);
        const int64_t End = std::min<int64_t>(Status.st_size, Start + Share);
        Readers.emplace_back(
            [&, Thread, Start, End] { Read[static_cast<size_t>(Thread)] = ReadShare(Handle, Start, End); });
    }
    bool All = true;
    for (size_t Thread = 0; Thread < Readers.size(); ++Thread) {
        Readers[Thread].join();
        All = All && Read[Thread];
    }
    ::close(Handle);
    return All ? EXIT_SUCCESS : EXIT_FAILURE;
}

int WriteFloor(const std::string& Pack, const std::string& Folder)
{
    const std::vector<uint8_t> Bytes = ReadWholeFile(Pack);
    const int Handle = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Handle < 0)
        return EXIT_FAILURE;
    std::string_view Packed(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
    bool All = true;
    while (All && !Packed.empty())
        All = WritePacked(Handle, Packed);
    All = All && ::syncfs(Handle) == 0;
    ::close(Handle);
    return All ? EXIT_SUCCESS : EXIT_FAILURE;
}

// Pack must lie outside Folder, or the listing could include the pack being written.
void MakePack(const std::string& Folder, const std::string& Pack)
{
    TOutputFile Out(Pack);
    for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
        const std::string Name = Entry.path().filename().string();
        const std::vector<uint8_t> Bytes = ReadWholeFile(Entry.path().string());
        const uint64_t Size = Bytes.size();
        Out.Write(Name.c_str(), Name.size() + 1);
        Out.Write(&Size, sizeof Size);
        Out.Write(Bytes.data(), Bytes.size());
    }
    Out.Close();
}

std::vector<std::string> ReadFloorCommand(const std::string& File, int Threads)
{
    return { ThisProgram(), ReadFloorMode, File, std::to_string(Threads) };
}

std::vector<std::string> WriteFloorCommand(const std::string& Pack, const std::string& Folder)
{
    return { ThisProgram(), WriteFloorMode, Pack, Folder };
}

bool RunFloorMode(int argc, char** argv, int& Status)
{
    if (argc != 4)
        return false;
    if (std::strcmp(argv[1], ReadFloorMode) == 0) {
        // atoi gives 0 for text that is no number, and the floor divides by the count, hence at
        // least 1.
        Status = ReadFloor(argv[2], std::max(1, std::atoi(argv[3])));
        return true;
    }
    if (std::strcmp(argv[1], WriteFloorMode) == 0) {
        Status = WriteFloor(argv[2], argv[3]);
        return true;
    }
    return false;
}
