/*
 * Turns a C++ exception caught while the interpreter's lock was released into the matching Python
 * error. RaiseFailure rethrows the stored exception to sort it by type, then hands it to one of
 * two helpers, which set Python's error and throw pybind11's wrapper for it.
 */
#include "python/Failures.h"

#include "platform/Errors.h"

#include <new>
#include <string>

namespace py = pybind11;

namespace {

// OSError for Error, with the errno it carries (None where the reason is
// the converter's own).
[[noreturn]] void RaiseOSError(const Exception& Failure, const py::object& FileName)
{
    const int Number = Failure.ErrorNumber();
    // OSError's constructor picks the subclass of the errno (FileNotFoundError...).
    const py::object Error = py::reinterpret_borrow<py::object>(PyExc_OSError)(
        Number != 0 ? py::object(py::int_(Number)) : py::object(py::none()), DisplayText(Failure.Message()), FileName);
    // The type is read from the finished object, so the chosen subclass is what gets raised: errno
    // 2 (ENOENT) arrives as FileNotFoundError.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(Error.ptr())), Error.ptr());
    throw py::error_already_set();
}

[[noreturn]] void Raise(PyObject* Type, const std::string& Message)
{
    PyErr_SetString(Type, DisplayText(Message).c_str());
    throw py::error_already_set();
}

} // namespace

void RaiseFailure(const std::exception_ptr& Failure, const TCallNames& Names)
{
    // The clause for std::exception has to stay last: std::bad_alloc derives from it and would
    // otherwise become a RuntimeError.
    try {
        std::rethrow_exception(Failure);
    } catch (const EOutOfMemory& Error) {
        Raise(PyExc_MemoryError, Error.Message());
    } catch (const EJPEGOutOfMemory& Error) {
        Raise(PyExc_MemoryError, Error.Message());
    } catch (const std::bad_alloc&) {
        Raise(PyExc_MemoryError, "Out of memory");
    } catch (const EFOpenError& Error) {
        RaiseOSError(Error, Names.Input);
    } catch (const EReadError& Error) {
        RaiseOSError(Error, Names.Input);
    } catch (const EFCreateError& Error) {
        RaiseOSError(Error, Names.Output);
    } catch (const EWriteError& Error) {
        RaiseOSError(Error, Names.Output);
    } catch (const std::exception& Error) {
        Raise(PyExc_RuntimeError, Error.what());
    }
    Raise(PyExc_RuntimeError, "Unknown error");
}
