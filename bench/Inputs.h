#pragma once

// The benchmark's inputs: deterministic files made in code, and the plain
// file helpers the measurements share.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The input's tone field has a random knot every this many pixels, each way.
inline constexpr int KnotSpacing = 40;
// Knot tones (channel values) and the noise added to every byte around them.
inline constexpr int KnotToneLow = 60;
inline constexpr int KnotToneHigh = 195;
inline constexpr int ByteNoise = 64;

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
    explicit TOutputFile(const std::string& FileName);
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    void Write(const void* Data, size_t Size);
    void Close();

private:
    [[noreturn]] void Fail(const char* What);
    std::string Path;
    int Handle = -1;
};

// Writes Size bytes whose picture has patches: over the picture plane lies a
// smooth random field of tones (a knot every KnotSpacing pixels, bilinear in
// between) and every byte is its pixel's tone plus uniform noise. Cells whose
// tone is far from the threshold come out solid, those near it either way,
// so the mosaic shows black and white islands with ragged borders.
void MakeInput(const std::string& Path, int64_t Size, uint64_t Seed);
// The seed of the input of Size bytes, the same in every run.
uint64_t InputSeed(int64_t Size);

void MakeSparseFile(const std::string& Path, int64_t Size);

// Count files in Folder/in of MinSize to MaxSize random bytes each, and a
// NUL-separated list of their names; returns the list's name.
std::string MakeListedInputs(const std::string& Folder, int Count, int64_t MinSize, int64_t MaxSize);

// Files in one folder, the same every run.
std::vector<std::string> MakeInputFiles(const std::string& Folder, int Count, int64_t Size);

// Flushes a file another program wrote, so that its write-back does not fall
// into the next measurement.
void FlushFile(const std::string& Path);
// Flushes the whole file system Folder is on.
void FlushFileSystem(const std::string& Folder);

// A fresh empty folder, the file system flushed, so that no earlier run's
// write-back or removal falls into the next.
void MakeEmptyFolder(const std::string& Folder);

// How many entries Folder holds; 0 when it is missing.
size_t FilesIn(const std::string& Folder);

std::vector<uint8_t> ReadWholeFile(const std::string& Path);

// "ext4", "tmpfs", ... for the file system Folder is on.
std::string FileSystemName(const std::string& Folder);
