#pragma once

// The measurements: each input size with its floors, the processors'
// scaling, batches, lists of tiny files and the sparse input. Whole
// processes measured side by side take turns within each round, so that a
// change in the machine's load falls on all of them alike; ratios are taken
// per round and their median shown.

#include "Common.h"
#include "Running.h"

#include "convert/Conversion.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Wall-time median and the largest peak over the counted runs; Failed counts
// runs that did not end with status 0 (or wrote other bytes than the floor).
struct TJobFigures {
    double Seconds = 0;
    double PeakMiB = 0;
    int Failed = 0;
};

// The 1 GB job held to the first Processors processors, beside cat and the
// read floor held the same way.
struct TScalingRow {
    int Processors = 0;
    double Cat = 0;
    double ReadFloor = 0;
    TJobFigures Job;
    double JobToCat = 0;
    double JobToReadFloor = 0;
};

struct TSizeFigures {
    int64_t Size = 0;
    TPictureSize Picture;
    double BitmapMiB = 0;
    // In this process: reading, the conversion and its quantizing, the
    // window's export, libjpeg alone (the floor) and the coder alone on one
    // thread coding the finished mosaic's rows in memory.
    double Read = 0;
    double Quantize = 0;
    double Conversion = 0;
    double Export = 0;
    double Floor = 0;
    double CoderOne = 0;
    // Whole processes: cjpeg on a PPM of the picture, the job, its PNG, cat
    // FILE > /dev/null, the read floor on every processor, the job with -j 1.
    double Cjpeg = 0;
    double CjpegPeakMiB = 0;
    TJobFigures Job;
    TJobFigures Png;
    double Cat = 0;
    double ReadFloor = 0;
    int ReadThreads = 0;
    TJobFigures JobOne;
    // Medians of the per-round ratios.
    double JobToCat = 0;
    double JobToReadFloor = 0;
    double OneToReadAndCoder = 0;
    int64_t PngBytes = 0;
    int64_t CellsBytes = 0;
    size_t JpegBytes = 0;
    bool ExportMatchesFloor = false;
    bool CjpegMatchesFloor = false;
    // With --scaling, for the largest input.
    std::vector<TScalingRow> Scaling;
};

// The files of a batch, how many and how large.
inline constexpr int BatchFiles = 64;
inline constexpr int64_t BatchFileSize = 4 * Megabyte;

// One place the batch's outputs went to.
struct TBatchPlace {
    std::string Name;
    TJobFigures One;
    TJobFigures Many;
};

struct TBatchFigures {
    bool Supported = false;
    int Jobs = 0;
    std::vector<TBatchPlace> Places;
};

// Inputs named by a list: 3 bytes each, into a memory file system.
inline constexpr int ListedCounts[] = { 20'000, 1'000'000 };
inline constexpr int64_t ListedFileSize = 3;

struct TListFigures {
    int Count = 0;
    int Runs = 0;
    TJobFigures Job;
};

// Tiny files of TinyMinSize to TinyMaxSize bytes from a list, into the run's
// folder, by default and with -j 1, beside the crash-safe writing floor.
inline constexpr int TinyCount = 20'000;
inline constexpr int64_t TinyMinSize = 3;
inline constexpr int64_t TinyMaxSize = 300;

struct TTinyFigures {
    std::string Place;
    int Runs = 0;
    // Into new names: the floor, the default, -j 1, the list split by hand
    // (xargs -n 5000 -P 4, -j 4 each), the default beside a 2 GB writer.
    TJobFigures Floor;
    TJobFigures Job;
    TJobFigures JobOne;
    TJobFigures Split;
    TJobFigures Busy;
    // Over the outputs of an earlier run: a floor that replaces, the
    // default, -j 1.
    TJobFigures FloorReplacing;
    TJobFigures JobReplacing;
    TJobFigures JobOneReplacing;
    // Medians of the ratios of each round.
    double JobToFloor = 0;
    double OneToFloor = 0;
    double ReplacingToFloor = 0;
    double OneReplacingToFloor = 0;
    double JobToSplit = 0;
    double JobToOne = 0;
    double BusyToQuiet = 0;
    // strace -c -f of the default into new names, a file; -1 without strace.
    double CallsPerFile = -1;
    double FutexPerFile = -1;
};
inline constexpr int64_t SparseSize = 6000 * Megabyte;

struct TSparseFigures {
    TPictureSize Picture;
    TChildResult Job;
    std::optional<int64_t> AddressLimit;
    TChildResult Refusal;
};

// The size the processors' scaling is measured for.
inline constexpr int64_t ScalingSize = 1000 * Megabyte;

TSizeFigures MeasureSize(
    const std::string& Folder, int64_t Size, int Runs, const std::string& Converter, bool WithScaling);
TBatchFigures MeasureBatch(const std::string& Folder, const std::string& Converter, int Jobs, int Runs);
std::vector<TListFigures> MeasureLists(const std::string& Folder, const std::string& Converter, int Runs);
TTinyFigures MeasureTiny(const std::string& Folder, const std::string& Converter, int Runs);
TSparseFigures MeasureSparse(const std::string& Folder, const std::string& Converter);
