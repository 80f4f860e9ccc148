/*
 * Measures one input size: stages run inside this process, then whole child processes, round after
 * round, with medians going into a TSizeFigures. MeasureSize drives it, calling TimeStages and
 * then RunProcesses in each round and collecting into one shared TSamples. That order matters,
 * because TimeStages leaves behind the PPM, the floor's bytes and the coder's time that
 * RunProcesses uses. Rounds with a negative number warm up and are not counted. MeasureScaling
 * repeats the job under processor limits on the same input file.
 */
#include "Measuring.h"

#include "Common.h"
#include "Floors.h"
#include "Inputs.h"
#include "Stages.h"

#include "export/JpegExport.h"

#include <algorithm>
#include <filesystem>
#include <functional>

namespace {

// Each stage's times over the counted runs of one input.
struct TSamples {
    std::vector<double> Read, Quantize, Conversion, Export, Floor, CoderOne, Cjpeg, Job, Png;
    // The last three hold ratios taken within a round, not seconds. Dividing two medians instead
    // could pair times from different rounds under different load.
    std::vector<double> Cat, ReadFloor, JobOne, JobToCat, JobToReadFloor, OneToReadAndCoder;
};

// The files one input's measurements make.
struct TSizeFiles {
    // Input must stay first: members are initialised in the order declared here, and the other
    // names are built from it. Size 4000000 gives input-4000000.bin and, for the export,
    // input-4000000.bin.export.jpg.
    std::string Input, Exported, Ppm, Encoded, Converted, ConvertedPng, ConvertedOne;

    TSizeFiles(const std::string& Folder, int64_t Size)
        : Input(Folder + "/input-" + std::to_string(Size) + ".bin")
        , Exported(Input + ".export.jpg")
        , Ppm(Input + ".ppm")
        , Encoded(Input + ".cjpeg.jpg")
        , Converted(Input + ".job.jpg")
        , ConvertedPng(Input + ".job.png")
        , ConvertedOne(Input + ".job1.jpg")
    {
    }
    void Remove() const
    {
        for (const std::string* Path : { &Input, &Exported, &Ppm, &Encoded, &Converted, &ConvertedPng, &ConvertedOne })
            std::filesystem::remove(*Path);
    }
};

// Keeps the largest peak so far and adds one to Failed when the status is not 0 or the caller
// found the run bad; both together still add one. Seconds is filled later, from the medians.
void AddPeak(TJobFigures& Figures, const TChildResult& Result, bool Failed)
{
    Figures.PeakMiB = std::max(Figures.PeakMiB, Result.PeakMiB);
    Figures.Failed += Result.Status != 0 || Failed;
}

// The stages in this process; the floor's bytes go to FloorBytes.
void TimeStages(const TSizeFiles& Files, bool Counted, TSamples& Samples, std::vector<uint8_t>& FloorBytes)
{
    // The work runs in the warm-up round too and just its sample is dropped, so caches are warm
    // when counting starts.
    auto Time = [&](std::vector<double>& Into, const std::function<void()>& Work) {
        const auto Start = TClock::now();
        Work();
        if (Counted)
            Into.push_back(SecondsSince(Start));
    };
    Time(Samples.Read, [&] { ReadOnly(Files.Input); });
    TConversionTimes Times;
    TBitmap Mosaic = ConvertInProcess(Files.Input, Times);
    if (Counted) {
        Samples.Quantize.push_back(Times.Quantize);
        Samples.Conversion.push_back(Times.Build + Times.Quantize);
    }
    Time(Samples.Export, [&] { SaveBitmapAsJpeg(Mosaic, Files.Exported); });
    Time(Samples.Floor, [&] { FloorBytes = EncodeWithLibjpeg(Mosaic); });
    const double CoderOne = TimeCoderAlone(Mosaic);
    if (Counted)
        Samples.CoderOne.push_back(CoderOne);
    // The warm-up round alone writes the PPM; cjpeg reads that same file in the counted rounds, so
    // a warm-up has to come first.
    if (!Counted)
        WritePpm(Mosaic, Files.Ppm);
    // The bitmap is released before any child runs, so that no child shares
    // the machine's memory with it.
}

// One round of the whole processes; the ratios are taken within the round.
void RunProcesses(const TSizeFiles& Files, const std::string& Converter, bool Counted,
    const std::vector<uint8_t>& FloorBytes, TSizeFigures& Figures, TSamples& Samples)
{
    // The resulting file is compared with FloorBytes below, so quality and DCT method have to
    // agree with the floor's encoder.
    const TChildResult Encoder = RunChild({ "/usr/bin/cjpeg", "-quality", std::to_string(JpegQuality), "-dct", "float",
        "-outfile", Files.Encoded, Files.Ppm });
    // dravik-convert flushes its output to disk, and on a journalling file
    // system that flush would also wait for cjpeg's unflushed output.
    FlushFile(Files.Encoded);
    const TChildResult Cat = RunChild({ "/bin/cat", Files.Input }, { TChildOutput::Discarded });
    // Floor here is the reading process, not the libjpeg floor whose output is in FloorBytes.
    const TChildResult Floor
        = RunChild(ReadFloorCommand(Files.Input, Figures.ReadThreads), { TChildOutput::Discarded });
    const TChildResult Job = RunChild({ Converter, Files.Input, Files.Converted });
    const TChildResult JobOne = RunChild({ Converter, "-j", "1", Files.Input, Files.ConvertedOne });
    const TChildResult Png = RunChild({ Converter, "--format", "png", Files.Input, Files.ConvertedPng });
    if (!Counted)
        return;
    Samples.Cjpeg.push_back(Encoder.Seconds);
    Figures.CjpegPeakMiB = std::max(Figures.CjpegPeakMiB, Encoder.PeakMiB);
    Figures.CjpegMatchesFloor = Encoder.Status == 0 && ReadWholeFile(Files.Encoded) == FloorBytes;
    Samples.Cat.push_back(Cat.Seconds);
    Samples.ReadFloor.push_back(Floor.Seconds);
    Samples.Job.push_back(Job.Seconds);
    // A failed read floor also marks the job as failed, as the round's ratio to it would mean
    // nothing.
    AddPeak(Figures.Job, Job, Floor.Status != 0 || ReadWholeFile(Files.Converted) != FloorBytes);
    Samples.JobOne.push_back(JobOne.Seconds);
    AddPeak(Figures.JobOne, JobOne, ReadWholeFile(Files.ConvertedOne) != FloorBytes);
    Samples.Png.push_back(Png.Seconds);
    AddPeak(Figures.Png, Png, false);
    Samples.JobToCat.push_back(Job.Seconds / Cat.Seconds);
    Samples.JobToReadFloor.push_back(Job.Seconds / Floor.Seconds);
    // back() is the coder's time that TimeStages added in this same round, so the sum is one
    // round's cost of reading and coding. A job of 3 s against 0.5 s for cat and 2.5 s for the
    // coder gives 1.0.
    Samples.OneToReadAndCoder.push_back(JobOne.Seconds / (Cat.Seconds + Samples.CoderOne.back()));
}

void TakeMedians(const TSamples& Samples, TSizeFigures& Figures)
{
    Figures.Read = Median(Samples.Read);
    Figures.Quantize = Median(Samples.Quantize);
    Figures.Conversion = Median(Samples.Conversion);
    Figures.Export = Median(Samples.Export);
    Figures.Floor = Median(Samples.Floor);
    Figures.CoderOne = Median(Samples.CoderOne);
    Figures.Cjpeg = Median(Samples.Cjpeg);
    Figures.Job.Seconds = Median(Samples.Job);
    Figures.Png.Seconds = Median(Samples.Png);
    Figures.Cat = Median(Samples.Cat);
    Figures.ReadFloor = Median(Samples.ReadFloor);
    Figures.JobOne.Seconds = Median(Samples.JobOne);
    Figures.JobToCat = Median(Samples.JobToCat);
    Figures.JobToReadFloor = Median(Samples.JobToReadFloor);
    Figures.OneToReadAndCoder = Median(Samples.OneToReadAndCoder);
}

// The processor counts the scaling is shown for, as far as this process may use.
std::vector<int> ScalingCounts()
{
    std::vector<int> Counts;
    const int Allowed = ProcessorsAllowed();
    // Strictly below Allowed, since Allowed itself is appended after the loop and must not appear
    // twice: 6 allowed gives 1, 2, 4, 6, and 4 gives 1, 2, 4.
    for (const int Count : { 1, 2, 4, 8 })
        if (Count < Allowed)
            Counts.push_back(Count);
    Counts.push_back(Allowed);
    return Counts;
}

// The job, cat and the read floor, each held to the same processors.
std::vector<TScalingRow> MeasureScaling(const TSizeFiles& Files, const std::string& Converter, int Runs)
{
    std::vector<TScalingRow> Rows;
    for (const int Count : ScalingCounts()) {
        Progress("measuring " + std::to_string(Count) + " processors");
        TScalingRow Row;
        Row.Processors = Count;
        std::vector<double> Cat, Floor, Job, JobToCat, JobToFloor;
        for (int Run = WarmUpRun; Run < Runs; ++Run) {
            // The three processes share one set of options, and the read floor also gets Count
            // threads, so their times can be compared.
            const TChildOptions Held { TChildOutput::Discarded, 0, Count };
            const TChildResult CatRun = RunChild({ "/bin/cat", Files.Input }, Held);
            const TChildResult FloorRun = RunChild(ReadFloorCommand(Files.Input, Count), Held);
            const TChildResult JobRun = RunChild({ Converter, Files.Input, Files.Converted }, Held);
            if (Run < 0)
                continue;
            Cat.push_back(CatRun.Seconds);
            Floor.push_back(FloorRun.Seconds);
            Job.push_back(JobRun.Seconds);
            AddPeak(Row.Job, JobRun, FloorRun.Status != 0);
            JobToCat.push_back(JobRun.Seconds / CatRun.Seconds);
            JobToFloor.push_back(JobRun.Seconds / FloorRun.Seconds);
        }
        Row.Cat = Median(Cat);
        Row.ReadFloor = Median(Floor);
        Row.Job.Seconds = Median(Job);
        Row.JobToCat = Median(JobToCat);
        Row.JobToReadFloor = Median(JobToFloor);
        Rows.push_back(Row);
    }
    return Rows;
}

} // namespace

TSizeFigures MeasureSize(
    const std::string& Folder, int64_t Size, int Runs, const std::string& Converter, bool WithScaling)
{
    TSizeFigures Figures;
    Figures.Size = Size;
    Figures.Picture = PictureSizeFor(Size);
    // Computed from the picture's size, not measured. The cast comes first so that the product is
    // formed in double and cannot overflow an integer.
    Figures.BitmapMiB
        = static_cast<double>(TBitmap::StrideFor(Figures.Picture.Width)) * Figures.Picture.Height / Mebibyte;
    // RunProcesses builds the read floor's command from this, so it is set before the rounds.
    Figures.ReadThreads = ProcessorsAllowed();
    const TSizeFiles Files(Folder, Size);

    Progress("making the " + SizeName(Size) + " input");
    MakeInput(Files.Input, Size, InputSeed(Size));
    Progress("measuring " + SizeName(Size));
    TSamples Samples;
    std::vector<uint8_t> FloorBytes;
    for (int Run = WarmUpRun; Run < Runs; ++Run) {
        TimeStages(Files, Run >= 0, Samples, FloorBytes);
        RunProcesses(Files, Converter, Run >= 0, FloorBytes, Figures, Samples);
    }
    TakeMedians(Samples, Figures);
    Figures.JpegBytes = FloorBytes.size();
    Figures.ExportMatchesFloor = ReadWholeFile(Files.Exported) == FloorBytes;
    std::error_code Missing;
    // The size is taken before the --cells run below writes over the same file. With an error_code
    // a missing file gives -1 instead of an exception.
    Figures.PngBytes = static_cast<int64_t>(std::filesystem::file_size(Files.ConvertedPng, Missing));
    if (RunChild({ Converter, "--format", "png", "--cells", Files.Input, Files.ConvertedPng }).Status == 0)
        Figures.CellsBytes = static_cast<int64_t>(std::filesystem::file_size(Files.ConvertedPng, Missing));
    if (WithScaling && Size == ScalingSize)
        Figures.Scaling = MeasureScaling(Files, Converter, Runs);
    Files.Remove();
    return Figures;
}
