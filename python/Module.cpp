// The Python module dravik: the converter's engine in the interpreter's
// process, for numpy, Dask and the data sets of machine learning. Each call
// lets go of the interpreter's lock while the engine works, so that threads
// convert at once.

#include "python/Docs.h"
#include "python/Failures.h"
#include "python/ToneGrid.h"

#include "batch/Batch.h"
#include "commands/Fingerprints.h"
#include "commands/ManyFiles.h"
#include "export/PictureExport.h"
#include "platform/FileStream.h"
#include "platform/Threads.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// The bytes of an object with a buffer, held (and a bytearray kept from
// changing its size) until released with the interpreter's lock.
class TBytes {
public:
    explicit TBytes(const py::object& Given)
    {
        if (PyObject_GetBuffer(Given.ptr(), &View, PyBUF_C_CONTIGUOUS) != 0)
            throw py::error_already_set();
    }
    ~TBytes() { PyBuffer_Release(&View); }
    TBytes(const TBytes&) = delete;
    TBytes& operator=(const TBytes&) = delete;

    const void* Data() const { return View.buf; }
    size_t Size() const { return static_cast<size_t>(View.len); }

private:
    Py_buffer View {};
};

// What a call reads: a file by its name, or bytes the caller holds.
struct TSource {
    std::string Path;
    std::unique_ptr<TBytes> Bytes;

    std::unique_ptr<TFileStream> Open() const
    {
        if (Bytes)
            return OpenBytes(Bytes->Data(), Bytes->Size(), "bytes");
        return OpenPath(Path);
    }
};

// A file's name as the system takes it: str and os.PathLike are encoded as
// os.fsencode encodes them.
std::string NameOf(const py::object& Given, const char* What)
{
    if (!py::isinstance<py::str>(Given) && !py::hasattr(Given, "__fspath__"))
        throw py::type_error(std::string("expected the ") + What + " as str or os.PathLike, not "
            + py::str(py::type::of(Given).attr("__name__")).cast<std::string>());
    std::string Name = py::bytes(py::module_::import("os").attr("fsencode")(Given)).cast<std::string>();
    if (Name.empty())
        throw py::value_error(std::string("the ") + What + " is empty");
    if (Name.find('\0') != std::string::npos)
        throw py::value_error(std::string("the ") + What + " holds a NUL byte");
    return Name;
}

// A str or os.PathLike is a file's name; bytes, bytearray, memoryview or any
// other object with a contiguous buffer holds the contents itself.
TSource SourceOf(const py::object& Given)
{
    TSource Source;
    if (py::isinstance<py::str>(Given) || py::hasattr(Given, "__fspath__")) {
        Source.Path = NameOf(Given, "file name");
        return Source;
    }
    if (!PyObject_CheckBuffer(Given.ptr()))
        throw py::type_error("expected a file name (str or os.PathLike) or bytes, not "
            + py::str(py::type::of(Given).attr("__name__")).cast<std::string>());
    Source.Bytes = std::make_unique<TBytes>(Given);
    return Source;
}

int ThreadsOf(int Threads)
{
    if (Threads < 0)
        throw py::value_error("threads must be 0 (every processor) or more, not " + std::to_string(Threads));
    return DecideThreads({ .Asked = Threads }).Threads;
}

// Runs Work without the interpreter's lock; what it throws is raised as
// the converter's failure of Names.
template <class TWork> auto Unlocked(const TCallNames& Names, const TWork& Work)
{
    std::exception_ptr Failure;
    decltype(Work()) Result {};
    {
        const py::gil_scoped_release Released;
        try {
            Result = Work();
        } catch (...) {
            Failure = std::current_exception();
        }
    }
    if (Failure)
        RaiseFailure(Failure, Names);
    return Result;
}

py::array_t<uint8_t> Cells(const py::object& Given, int Threads)
{
    const TSource Source = SourceOf(Given);
    const int Processors = ThreadsOf(Threads);
    auto Grid = Unlocked(TCallNames { Given }, [&] {
        const std::unique_ptr<TFileStream> Stream = Source.Open();
        return std::make_unique<TToneGrid>(ReadToneGrid(*Stream, Processors));
    });
    // The array owns the tones the engine wrote: nothing is copied.
    TToneGrid* const Held = Grid.release();
    const py::capsule Owner(Held, [](void* Owned) { delete static_cast<TToneGrid*>(Owned); });
    const std::vector<py::ssize_t> Shape { Held->Rows, Held->Columns };
    const std::vector<py::ssize_t> Strides { Held->Columns, 1 };
    return py::array_t<uint8_t>(Shape, Strides, Held->Tones.data(), Owner);
}

// The line of dravik-convert --info as a dict; its name is the name given,
// or None for bytes.
py::dict Info(const py::object& Given, int Threads)
{
    const TSource Source = SourceOf(Given);
    const int Processors = ThreadsOf(Threads);
    const std::string Line = Unlocked(TCallNames { Given }, [&] {
        const std::unique_ptr<TFileStream> Stream = Source.Open();
        const TMosaicInfo Described = DescribeStream(*Stream, Processors);
        Stream->CheckUnchanged();
        return InfoLine(Source.Path, Described);
    });
    py::dict Fields = py::module_::import("json").attr("loads")(py::bytes(Line));
    if (Source.Bytes)
        Fields["name"] = py::none();
    return Fields;
}

// The format dravik-convert writes Output in: format's, or by Output's name.
TPictureFormat FormatOf(const py::object& Format, bool Cells, const std::string& Output)
{
    TPictureFormat Chosen = FormatFromName(Output);
    if (!Format.is_none()) {
        const std::string Name = py::str(Format).cast<std::string>();
        if (Name != "jpeg" && Name != "png" && Name != "npy")
            throw py::value_error(
                "format must be 'jpeg', 'png', 'npy' or None, not " + py::repr(Format).cast<std::string>());
        Chosen = Name == "png" ? TPictureFormat::Png : Name == "npy" ? TPictureFormat::Npy : TPictureFormat::Jpeg;
    }
    if (!Cells)
        return Chosen;
    if (Chosen != TPictureFormat::Png)
        throw py::value_error("cells=True needs the PNG format");
    return TPictureFormat::PngCells;
}

void Convert(const py::object& Input, const py::object& Output, const py::object& Format, bool Cells, int Threads)
{
    TBatchTask Task { NameOf(Input, "input's name"), NameOf(Output, "output's name") };
    const TBatchOutput Written { FormatOf(Format, Cells, Task.Output) };
    // "-" is standard output, written where it leads, as dravik-convert writes it.
    if (Task.Output == "-")
        Task.Output = "/dev/stdout";
    const int Processors = ThreadsOf(Threads);
    Unlocked(TCallNames { Input, Output }, [&] {
        // Calls at once on several threads share their commits.
        const TFileOutcome Outcome = ConvertFileTogether(Task, Processors, Written);
        if (Outcome.Failure)
            std::rethrow_exception(Outcome.Failure);
        return true;
    });
}

// How often a batch in process looks for a signal (Ctrl-C) at the most.
constexpr std::chrono::milliseconds SignalsLookedFor { 20 };

// Asks the interpreter, with its lock for a moment, whether a signal's
// handler raised (KeyboardInterrupt for Ctrl-C); its exception is left set.
class TSignalWatch {
public:
    bool operator()()
    {
        const auto Now = std::chrono::steady_clock::now();
        if (Now - Last < SignalsLookedFor)
            return false;
        Last = Now;
        const py::gil_scoped_acquire Held;
        Raised = PyErr_CheckSignals() != 0;
        return Raised;
    }
    bool Raised = false;

private:
    std::chrono::steady_clock::time_point Last = std::chrono::steady_clock::now();
};

TExisting ExistingOf(const std::string& Existing)
{
    if (Existing != "replace" && Existing != "skip")
        throw py::value_error(
            "existing must be 'replace' or 'skip', not " + py::repr(py::str(Existing)).cast<std::string>());
    return Existing == "skip" ? TExisting::Keep : TExisting::Replace;
}

py::list ConvertList(const py::iterable& Inputs, const py::object& OutDir, const py::object& Format, bool Cells,
    bool KeepPaths, const std::string& Existing, int Threads)
{
    std::vector<std::string> Names;
    for (const py::handle Input : Inputs)
        Names.push_back(NameOf(py::reinterpret_borrow<py::object>(Input), "input's name"));
    TManyFiles Options { NameOf(OutDir, "output folder's name"), TPictureFormat::Jpeg, KeepPaths, ExistingOf(Existing),
        ThreadsOf(Threads) };
    Options.Format = FormatOf(Format, Cells, "");
    if (const std::string Fault = ManyFilesFault(Names); !Fault.empty())
        throw py::value_error(Fault);
    TSignalWatch Signals;
    const std::vector<std::string> Records = Unlocked(TCallNames { OutDir }, [&] {
        bool Stopped = false;
        return ConvertMany(Names, Options, std::ref(Signals), Stopped);
    });
    if (Signals.Raised)
        throw py::error_already_set();
    // One parse for every record: a list of them in JSON.
    std::string List = "[";
    for (const std::string& Record : Records)
        (List += Record).back() = ',';
    List.back() = ']';
    if (Records.empty())
        List = "[]";
    return py::module_::import("json").attr("loads")(py::bytes(List));
}

// Python pickles a module's function by the module and its name, and Dask
// pickles each function it sends to a worker; but pybind11's functions
// belong to a capsule of their own. So each is offered as a function of the
// module itself that hands its arguments on to pybind11's, kept under a
// hidden name.
constexpr const char* HiddenNames[] = { "_cells", "_info", "_convert", "_convert_many" };

template <int Index> PyObject* HandOn(PyObject* Module, PyObject* Arguments, PyObject* Keywords)
{
    PyObject* Target = PyObject_GetAttrString(Module, HiddenNames[Index]);
    if (!Target)
        return nullptr;
    PyObject* Result = PyObject_Call(Target, Arguments, Keywords);
    Py_DECREF(Target);
    return Result;
}

template <int Index> constexpr PyMethodDef Offered(const char* Name, const char* Doc)
{
    PyCFunctionWithKeywords Function = &HandOn<Index>;
    // NOLINTNEXTLINE(bugprone-casting-through-void): the table's type for every calling convention.
    return { Name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Function)), METH_VARARGS | METH_KEYWORDS,
        Doc };
}

PyMethodDef Functions[] = {
    Offered<0>("cells", CellsDoc),
    Offered<1>("info", InfoDoc),
    Offered<2>("convert", ConvertDoc),
    Offered<3>("convert_many", ConvertManyDoc),
    { nullptr, nullptr, 0, nullptr },
};

} // namespace

PYBIND11_MODULE(dravik, Module)
{
    Module.doc() = ModuleDoc;
    Module.attr("__version__") = DRAVIK_VERSION;
    Module.def(HiddenNames[0], &Cells, py::arg("source"), py::kw_only(), py::arg("threads") = 0);
    Module.def(HiddenNames[1], &Info, py::arg("source"), py::kw_only(), py::arg("threads") = 0);
    Module.def(HiddenNames[2], &Convert, py::arg("input"), py::arg("output"), py::kw_only(),
        py::arg("format") = py::none(), py::arg("cells") = false, py::arg("threads") = 0);
    Module.def(HiddenNames[3], &ConvertList, py::arg("inputs"), py::arg("out_dir"), py::kw_only(),
        py::arg("format") = py::none(), py::arg("cells") = false, py::arg("keep_paths") = false,
        py::arg("existing") = "replace", py::arg("threads") = 0);
    if (PyModule_AddFunctions(Module.ptr(), Functions) != 0)
        throw py::error_already_set();
}
