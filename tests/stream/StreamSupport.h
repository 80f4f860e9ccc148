#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace StreamSupport {

using TBytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TTempFolder {
public:
    TTempFolder();
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    std::string File(const std::string& Name) const { return (Folder / Name).string(); }
    // The names the folder holds, sorted.
    std::vector<std::string> Names() const;

private:
    std::filesystem::path Folder;
};

void WriteBytes(const std::string& FileName, const TBytes& Bytes);
TBytes ReadBytes(const std::string& FileName);

// Deterministic bytes, about half of them near the threshold so that cells of
// both tones occur.
TBytes RandomBytes(size_t Count, uint32_t Seed);

struct TProgramResult {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Runs Program with Arguments and no standard input, collecting its output;
// ExitCode is -1 when it did not exit normally.
TProgramResult RunProgram(const std::string& Program, const std::vector<std::string>& Arguments);

} // namespace StreamSupport
