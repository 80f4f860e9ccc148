#pragma once

// A batch run in the caller's process: the inputs of a list converted into
// one folder as dravik-convert -o converts them, each one's record handed
// back instead of written to a manifest.

#include "export/PictureExport.h"

#include <functional>
#include <string>
#include <vector>

// What a batch in process writes, and how.
struct TManyFiles {
    std::string OutDir;
    TPictureFormat Format = TPictureFormat::Jpeg;
    // Each picture under the folders of its input's name (--keep-paths).
    bool KeepPaths = false;
    // TExisting::Keep leaves a picture that exists alone (-n).
    TExisting Existing = TExisting::Replace;
    // Threads converting at once; 0 for as many as there are processors.
    int Jobs = 0;
};

// Asked on the calling thread between the outcomes: true stops the batch.
using TStopRequest = std::function<bool()>;

// Why Inputs cannot be one batch (standard input or one pipe read twice),
// or nothing.
std::string ManyFilesFault(const std::vector<std::string>& Inputs);

// Converts Inputs into Options.OutDir, making the folder as -o makes it, on
// the batch's engine (its window of tasks, its shared commits), and returns
// the record of every input in their order, each a line as --manifest
// writes it. Once Stop returns true, the inputs not started fail at once and
// write nothing, and those under way finish; Stopped then says so. Throws
// EFCreateError when the folder cannot be made.
std::vector<std::string> ConvertMany(
    const std::vector<std::string>& Inputs, const TManyFiles& Options, const TStopRequest& Stop, bool& Stopped);
