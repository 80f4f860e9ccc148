// dravik-convert: the batch converter, on the window's own engine.

#include "convert/Conversion.h"
#include "export/JpegExport.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* ProgramName = "dravik-convert";
constexpr const char* Version = "1.0.0";

enum TExitStatus { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

const char* const SynopsisText =
    "Usage: dravik-convert [OPTION]... [--] INPUT OUTPUT\n"
    "  or:  dravik-convert [OPTION]... --out-dir DIR [--] INPUT...\n";

const char* const UsageText =
    "Turn the bytes of any file into a black-and-white mosaic saved as a JPEG,\n"
    "the same picture the Dravik Converter window saves.\n"
    "\n"
    "  -o, --out-dir DIR  convert every INPUT to DIR/NAME.jpg, NAME being the\n"
    "                     input's name without its last extension\n"
    "  -v, --verbose      print one line per file with its size and picture size\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "An existing output file is replaced whole, or not at all when the\n"
    "conversion fails. Exit status: 0 when every file was converted, 1 when any\n"
    "conversion failed, 2 for a usage error.\n";

struct TOptions {
    std::string OutDir;
    bool HasOutDir = false;
    bool Verbose = false;
    std::vector<std::string> Files;
};

// True while a batch's progress line stands on the terminal; an error line
// clears it first, so that the message starts a line of its own.
bool ProgressShown = false;

void Report(const std::string& Message)
{
    if (ProgressShown) {
        std::fputs("\r\033[K", stderr);
        ProgressShown = false;
    }
    std::fprintf(stderr, "%s: %s\n", ProgramName, DisplayText(Message).c_str());
}

int UsageError(const std::string& Message)
{
    Report(Message);
    std::fputs(SynopsisText, stderr);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", ProgramName);
    return ExitUsage;
}

// Converts one file; returns the picture size for the verbose line.
TPictureSize ConvertOne(const std::string& Input, const std::string& Output, int64_t& InputSize)
{
    TBitmap Mosaic;
    {
        TFileStream Stream(Input);
        InputSize = Stream.Size();
        Mosaic = BuildBitmapFromFile(Stream);
        QuantizeCells(Mosaic);
    }
    SaveBitmapAsJpeg(Mosaic, Output);
    return {Mosaic.Width(), Mosaic.Height()};
}

std::string OutputNameFor(const std::string& Directory, const std::string& Input)
{
    const std::filesystem::path Name = std::filesystem::path(Input).filename();
    return (std::filesystem::path(Directory) / Name.stem()).string() + ".jpg";
}

bool ConvertReporting(const std::string& Input, const std::string& Output, bool Verbose)
{
    try {
        int64_t Size = 0;
        const TPictureSize Picture = ConvertOne(Input, Output, Size);
        if (Verbose)
            std::printf("%s: %lld bytes -> %d x %d pixels -> %s\n", Input.c_str(), static_cast<long long>(Size),
                        Picture.Width, Picture.Height, Output.c_str());
        return true;
    } catch (const Exception& Error) {
        Report(Error.Message());
    } catch (const std::bad_alloc&) {
        Report("Cannot convert file \"" + FullPath(Input) + "\". Out of memory");
    }
    return false;
}

int RunBatch(const TOptions& Options)
{
    const bool ShowProgress = ::isatty(STDERR_FILENO) && !Options.Verbose && Options.Files.size() > 1;
    std::set<std::string> Written;
    bool AllDone = true;
    size_t Number = 0;
    for (const std::string& Input : Options.Files) {
        ++Number;
        if (ShowProgress) {
            std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", Number, Options.Files.size(), Input.c_str());
            ProgressShown = true;
        }
        const std::string Output = OutputNameFor(Options.OutDir, Input);
        // Two inputs with the same name would overwrite each other's picture;
        // a name is taken only once a picture was saved under it.
        if (Written.count(FullPath(Output)) != 0) {
            Report("Cannot create file \"" + FullPath(Output) + "\". Another input of this batch was already saved under this name");
            AllDone = false;
            continue;
        }
        if (ConvertReporting(Input, Output, Options.Verbose))
            Written.insert(FullPath(Output));
        else
            AllDone = false;
    }
    if (ShowProgress)
        std::fputs("\r\033[K", stderr);
    return AllDone ? ExitOk : ExitFailed;
}

} // namespace

int main(int argc, char** argv)
{
    TOptions Options;
    bool OptionsEnded = false;
    for (int Index = 1; Index < argc; ++Index) {
        const std::string Argument = argv[Index];
        if (OptionsEnded || Argument.size() < 2 || Argument[0] != '-') {
            Options.Files.push_back(Argument);
        } else if (Argument == "--") {
            OptionsEnded = true;
        } else if (Argument == "-h" || Argument == "--help") {
            std::fputs(SynopsisText, stdout);
            std::fputs(UsageText, stdout);
            return ExitOk;
        } else if (Argument == "-V" || Argument == "--version") {
            std::printf("%s %s\n", ProgramName, Version);
            return ExitOk;
        } else if (Argument == "-v" || Argument == "--verbose") {
            Options.Verbose = true;
        } else if (Argument == "-o" || Argument == "--out-dir") {
            if (++Index >= argc)
                return UsageError("option '" + Argument + "' needs a folder");
            Options.OutDir = argv[Index];
            Options.HasOutDir = true;
        } else if (Argument.rfind("--out-dir=", 0) == 0) {
            Options.OutDir = Argument.substr(std::strlen("--out-dir="));
            Options.HasOutDir = true;
        } else {
            return UsageError("unknown option '" + Argument + "'");
        }
    }

    if (Options.HasOutDir) {
        if (Options.OutDir.empty())
            return UsageError("the folder of '--out-dir' is empty");
        if (Options.Files.empty())
            return UsageError("no input files");
        return RunBatch(Options);
    }
    if (Options.Files.size() != 2)
        return UsageError(Options.Files.empty() ? "no input and output files" : "expected one INPUT and one OUTPUT");
    return ConvertReporting(Options.Files[0], Options.Files[1], Options.Verbose) ? ExitOk : ExitFailed;
}
