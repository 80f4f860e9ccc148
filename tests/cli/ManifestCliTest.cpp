// dravik-convert --manifest: a record for every input, in input order, with
// what became of it, and a manifest that replaces the one before only once
// the run is over.

#include "EdgesShell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace EdgesShell;
namespace fs = std::filesystem;

namespace {

// What a record holds besides its name, status and output.
enum class TFields {
    // The grid known from the input's size.
    Grid,
    // Every member of --info.
    Cells,
    // The error of a missing input.
    Missing,
};

struct TExpected {
    const char* Name;
    const char* Status;
    const char* Output;
    TFields Fields;
};

struct TManifestCase {
    const char* Title;
    // Run in a folder holding in.bin, other.bin and out/, with $C the converter.
    const char* Script;
    int ExitCode;
    // The file the records are in; "-" for standard output.
    const char* Manifest;
    std::vector<TExpected> Records;
};

class Manifest : public Edges {
protected:
    // The record Expected stands for, as the converter writes it.
    std::string Record(const TExpected& Expected) const
    {
        std::string Line = std::string("{\"name\":\"") + Expected.Name + "\",\"status\":\"" + Expected.Status
            + "\",\"output\":\"" + Expected.Output + "\"";
        if (Expected.Fields == TFields::Missing)
            return Line + ",\"error\":\"Cannot open file \\\"" + File(Expected.Name)
                + "\\\". No such file or directory.\"}";
        const std::string Plain = Lines(Sh(std::string("$C --info ") + Expected.Name).Out).at(0);
        const size_t Start = Plain.find(",\"size\":");
        const size_t End = Expected.Fields == TFields::Grid ? Plain.find(",\"black_cells\":") : Plain.size() - 1;
        return Line + Plain.substr(Start, End - Start) + "}";
    }
};

} // namespace

// Every input has its record in its place: converted, left alone by -n (a
// .npy read back for its cells), or failed with the message standard error
// shows; the exit status stays what it is without the manifest.
TEST_F(Manifest, ARecordForEveryInput)
{
    const std::vector<TManifestCase> Cases = {
        { "a batch with a failure", "$C -o out --manifest m.jsonl in.bin missing.bin other.bin", 1, "m.jsonl",
            { { "in.bin", "converted", "out/in.jpg", TFields::Grid },
                { "missing.bin", "failed", "out/missing.jpg", TFields::Missing },
                { "other.bin", "converted", "out/other.jpg", TFields::Grid } } },
        { "a resumed batch", "$C -o out in.bin && $C -n -j1 -o out --manifest m.jsonl in.bin other.bin", 0, "m.jsonl",
            { { "in.bin", "skipped", "out/in.jpg", TFields::Grid },
                { "other.bin", "converted", "out/other.jpg", TFields::Grid } } },
        { "arrays read back",
            "$C --format npy -o out other.bin && $C -n --format npy -o out --manifest - other.bin in.bin", 0, "-",
            { { "other.bin", "skipped", "out/other.npy", TFields::Cells },
                { "in.bin", "converted", "out/in.npy", TFields::Grid } } },
        { "a list, verbose", "printf 'in.bin\\nmissing.bin\\n' >l; $C -v -o out --files-from l --manifest=m.jsonl", 1,
            "m.jsonl",
            { { "in.bin", "converted", "out/in.jpg", TFields::Grid },
                { "missing.bin", "failed", "out/missing.jpg", TFields::Missing } } },
        { "one OUTPUT", "$C --manifest m.jsonl in.bin one.png", 0, "m.jsonl",
            { { "in.bin", "converted", "one.png", TFields::Grid } } },
        { "one OUTPUT left alone", "cp in.bin one.jpg; $C -n --manifest - in.bin one.jpg", 0, "-",
            { { "in.bin", "skipped", "one.jpg", TFields::Grid } } },
        { "with --info",
            "$C --info -o out --manifest m.jsonl in.bin missing.bin >info.jsonl; s=$?; cmp m.jsonl info.jsonl && exit "
            "$s",
            1, "m.jsonl",
            { { "in.bin", "converted", "out/in.jpg", TFields::Cells },
                { "missing.bin", "failed", "out/missing.jpg", TFields::Missing } } },
    };
    for (const TManifestCase& Case : Cases) {
        SCOPED_TRACE(Case.Title);
        fs::create_directory(File("out"));
        const TProgramResult Result = Sh(Case.Script);
        EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Err;
        std::vector<std::string> Expected;
        for (const TExpected& Record : Case.Records)
            Expected.push_back(this->Record(Record));
        const bool ToOutput = std::string(Case.Manifest) == "-";
        const std::vector<std::string> Written = Lines(ToOutput ? Result.Out : Text(ReadBytes(File(Case.Manifest))));
        EXPECT_EQ(Written, Expected);
        // Standard error holds the failures' messages and the verbose lines.
        for (const std::string& Line : Lines(Result.Err))
            EXPECT_TRUE(Line.find("missing.bin") != std::string::npos || Line.find(" bytes -> ") != std::string::npos)
                << Line;
        EXPECT_TRUE(Leftovers().empty());
        for (const char* Name : { "m.jsonl", "one.png", "one.jpg", "info.jsonl" })
            fs::remove(File(Name));
        fs::remove_all(File("out"));
    }
}

// A run stopped midway leaves the manifest before it whole, and no temporary
// of the new one.
TEST_F(Manifest, AStoppedRunLeavesTheOldManifest)
{
    WriteBytes(File("m.jsonl"), { 'o', 'l', 'd', '\n' });
    const TProgramResult Result = Sh("mkfifo f; $C -o out --manifest m.jsonl in.bin f & sleep 1; kill $!; wait $!");
    EXPECT_EQ(Result.ExitCode, 128 + 15) << Result.Err;
    EXPECT_EQ(Text(ReadBytes(File("m.jsonl"))), "old\n");
    EXPECT_TRUE(fs::exists(File("out/in.jpg")));
    EXPECT_TRUE(Leftovers().empty());
}

// A manifest that cannot be written is reported before anything is
// converted; options that cannot go with it are usage errors.
TEST_F(Manifest, Refusals)
{
    const TShellCase Cases[] = {
        { "an input", "$C -o out --manifest in.bin in.bin", 1,
            "dravik-convert: Cannot create file \"%F/in.bin\". It is the input file.\n", nullptr },
        { "a list", "echo in.bin >l; $C -o out --manifest l --files-from l", 1,
            "dravik-convert: Cannot create file \"%F/l\". It is the input file.\n", nullptr },
        { "a missing folder", "$C -o out --manifest no/m.jsonl in.bin", 1,
            "dravik-convert: Cannot create file \"%F/no/m.jsonl\". No such file or directory.\n", nullptr },
        { "with plain --info", "$C --info --manifest m.jsonl in.bin", 2, nullptr, nullptr },
        { "with --compare", "$C --compare --manifest m.jsonl in.bin other.bin", 2, nullptr, nullptr },
        { "empty", "$C -o out --manifest '' in.bin", 2, nullptr, nullptr },
        { "standard output with --info", "$C --info -o out --manifest - in.bin", 2, nullptr, nullptr },
        { "standard output twice", "$C --manifest - in.bin -", 2, nullptr, nullptr },
    };
    for (const TShellCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TProgramResult Result = Sh(Case.Script);
        EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Err;
        if (Case.Err)
            EXPECT_EQ(Result.Err, WithFolder(Case.Err, Folder.Path().string()));
        else
            EXPECT_NE(Result.Err.find("Try 'dravik-convert --help'"), std::string::npos) << Result.Err;
        EXPECT_FALSE(fs::exists(File("out/in.jpg")));
        EXPECT_FALSE(fs::exists(File("m.jsonl")));
        EXPECT_EQ(ReadBytes(File("in.bin")), RandomBytes(30'000, 1));
    }
}
