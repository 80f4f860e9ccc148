#pragma once

// The shell the edge tests of dravik-convert run their cases in: a scratch
// folder, the converter as $C, and the checks they share.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace EdgesShell {

using namespace TestSupport;

inline const std::string Program = DRAVIK_CONVERT;

inline std::vector<std::string> Lines(const std::string& Text)
{
    std::vector<std::string> Found;
    std::istringstream Stream(Text);
    for (std::string Line; std::getline(Stream, Line);)
        Found.push_back(Line);
    return Found;
}

inline std::string Text(const TBytes& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

// A scratch folder with two inputs, in.bin and other.bin, and a shell that
// runs there with $C naming the converter.
class Edges : public ::testing::Test {
public:
    Edges()
    {
        WriteBytes(File("in.bin"), RandomBytes(30'000, 1));
        WriteBytes(File("other.bin"), RandomBytes(20'000, 2));
    }

    std::string File(const std::string& Name) const { return Folder.File(Name); }

    TProgramResult Sh(const std::string& Script) const
    {
        return RunProgram("/bin/sh", { "-c", "C=\"$0\"; " + Script, Program }, Folder.Path().string());
    }

    // The picture of a file, as the window saves it.
    TBytes Picture(const std::string& Name) const { return JpegOf(MosaicOf(File(Name))); }

    // The names the folder holds that a conversion may have left behind.
    std::vector<std::string> Leftovers(const std::string& Sub = ".") const
    {
        std::vector<std::string> Found;
        for (const std::string& Name : NamesIn(Folder.Path() / Sub))
            if (Name.rfind(".dravik-", 0) == 0 || Name.find(".tmp") != std::string::npos)
                Found.push_back(Name);
        return Found;
    }

    TTempFolder Folder;
};

struct TShellCase {
    const char* Name;
    const char* Script;
    int ExitCode;
    // What standard error holds, in full; %F stands for the folder.
    const char* Err;
    std::function<void(const Edges&)> Check;
};

inline std::string WithFolder(std::string Text, const std::string& Folder)
{
    for (size_t At; (At = Text.find("%F")) != std::string::npos;)
        Text.replace(At, 2, Folder);
    return Text;
}

} // namespace EdgesShell
