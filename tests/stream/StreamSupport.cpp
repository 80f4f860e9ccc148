/*
 * Gives tests scratch folders, whole-file reads and writes, repeatable input bytes and a way to
 * run a program and collect what it prints. RunProgram builds on the rest: the child writes into
 * files in a scratch folder of its own, which are read back once it has ended, so no pipe can fill
 * and stall it. The file helpers throw when they fail, while a program that cannot be started is
 * reported through its exit code.
 */
#include "StreamSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace StreamSupport {

TTempFolder::TTempFolder()
{
    // mkdtemp replaces the six X characters in place, so the string must be writable and Folder is
    // taken from it only after the call.
    std::string Pattern = (std::filesystem::temp_directory_path() / "dravik-stream-XXXXXX").string();
    if (!::mkdtemp(Pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    Folder = Pattern;
}

TTempFolder::~TTempFolder()
{
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);
}

std::vector<std::string> TTempFolder::Names() const
{
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
        Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

void WriteBytes(const std::string& FileName, const TBytes& Bytes)
{
    std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    // A stream that did not open stays in a failed state, so this one check covers a failed open
    // too.
    if (!Out)
        throw std::runtime_error("cannot write " + FileName);
}

TBytes ReadBytes(const std::string& FileName)
{
    std::ifstream In(FileName, std::ios::binary);
    if (!In)
        throw std::runtime_error("cannot read " + FileName);
    return TBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

TBytes RandomBytes(size_t Count, uint32_t Seed)
{
    std::mt19937 Generator(Seed);
    TBytes Bytes(Count);
    for (size_t Index = 0; Index < Count; ++Index) {
        const uint32_t Value = Generator();
        // Bit 8 picks the kind of byte and is not part of the byte itself: 0x105 keeps its low
        // byte, 5, while 0x005 becomes 118 + 5 = 123. The near values run from 118 to 133.
        Bytes[Index] = (Value & 0x100) ? static_cast<uint8_t>(Value) : static_cast<uint8_t>(118 + (Value & 15));
    }
    return Bytes;
}

TProgramResult RunProgram(const std::string& Program, const std::vector<std::string>& Arguments)
{
    TTempFolder Capture;
    const std::string OutName = Capture.File("out");
    const std::string ErrName = Capture.File("err");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, OutName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&Actions, 2, ErrName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> Argv;
    Argv.push_back(const_cast<char*>(Program.c_str()));
    for (const std::string& Argument : Arguments)
        Argv.push_back(const_cast<char*>(Argument.c_str()));
    Argv.push_back(nullptr);
    pid_t Child = 0;
    const int Spawned = ::posix_spawn(&Child, Program.c_str(), &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    TProgramResult Result;
    if (Spawned != 0)
        return Result;
    int Status = 0;
    while (::waitpid(Child, &Status, 0) < 0) {
    }
    // A child ended by a signal has no exit code and keeps the default of -1.
    if (WIFEXITED(Status))
        Result.ExitCode = WEXITSTATUS(Status);
    const TBytes Out = ReadBytes(OutName);
    const TBytes Err = ReadBytes(ErrName);
    Result.Out.assign(Out.begin(), Out.end());
    Result.Err.assign(Err.begin(), Err.end());
    return Result;
}

} // namespace StreamSupport
