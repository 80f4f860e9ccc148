#pragma once

// What dravik-convert does once its options are read: one conversion, a
// batch into a folder, --compare or --info.

#include "commands/CommandLine.h"
#include "commands/Shards.h"

#include "export/PictureExport.h"

#include <string>
#include <vector>

// The options of one run, as the command line gave them.
struct TOptions {
    std::string OutDir;
    bool HasOutDir = false;
    bool Verbose = false;
    int Jobs = 0;
    std::vector<std::string> Files;
    TPictureFormat Format = TPictureFormat::Jpeg;
    bool FormatGiven = false;
    bool Cells = false;
    std::vector<std::string> Lists;
    bool NulSeparated = false;
    bool SkipExisting = false;
    bool Compare = false;
    std::string DiffName;
    bool HasDiff = false;
    bool Info = false;
    // --picture's OUTPUT, the picture of --info's one INPUT.
    std::string PictureName;
    bool HasPicture = false;
    // --manifest's FILE, "-" for standard output.
    std::string ManifestName;
    bool HasManifest = false;
    // --keep-paths: each picture under the folders of its input's name.
    bool KeepPaths = false;
    // --shard: the inputs of the batch this run takes.
    TShard Shard;
    bool HasShard = false;
};

// --compare: prints the cmp-like line of the two files; returns 0 when their
// mosaics are the same, 1 when they differ, 2 after trouble.
int CompareFiles(const TOptions& Options);

// --info: prints a line of JSON for each input; returns 0 when every input
// was described, 1 when any failed.
int DescribeFiles(const TOptions& Options);

// The synopses a usage error shows: of a conversion, of --compare, of --info.
struct TSyntaxes {
    const TProgramSyntax& Converting;
    const TProgramSyntax& Comparing;
    const TProgramSyntax& Describing;
};

// Converts, compares or describes the files the options name, once all
// options are read; a usage error is reported with the synopsis of what the
// options ask for. Returns the exit status.
int Convert(TOptions& Options, const TSyntaxes& Program);
