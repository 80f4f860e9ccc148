#include "python/Failures.h"

#include "platform/Errors.h"

#include <new>
#include <string>

namespace py = pybind11;

namespace {

// The highest errno Linux defines (EHWPOISON).
constexpr int LastErrorNumber = 133;

[[noreturn]] void RaiseOSError(const std::string& Message, const py::object& FileName)
{
    const int Number = ErrorNumberOf(Message);
    // OSError's constructor picks the subclass of the errno (FileNotFoundError...).
    const py::object Error = py::reinterpret_borrow<py::object>(PyExc_OSError)(
        Number != 0 ? py::object(py::int_(Number)) : py::object(py::none()), DisplayText(Message), FileName);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(Error.ptr())), Error.ptr());
    throw py::error_already_set();
}

[[noreturn]] void Raise(PyObject* Type, const std::string& Message)
{
    PyErr_SetString(Type, DisplayText(Message).c_str());
    throw py::error_already_set();
}

} // namespace

int ErrorNumberOf(const std::string& Message)
{
    // The messages end with the system's words for the errno, which the
    // exceptions do not carry apart.
    for (int Number = 1; Number <= LastErrorNumber; ++Number) {
        const std::string Reason = ". " + SystemReason(Number);
        if (Message.size() > Reason.size() && Message.ends_with(Reason))
            return Number;
    }
    return 0;
}

void RaiseFailure(const std::exception_ptr& Failure, const TCallNames& Names)
{
    try {
        std::rethrow_exception(Failure);
    } catch (const EOutOfMemory& Error) {
        Raise(PyExc_MemoryError, Error.Message());
    } catch (const EJPEGOutOfMemory& Error) {
        Raise(PyExc_MemoryError, Error.Message());
    } catch (const std::bad_alloc&) {
        Raise(PyExc_MemoryError, "Out of memory");
    } catch (const EFOpenError& Error) {
        RaiseOSError(Error.Message(), Names.Input);
    } catch (const EReadError& Error) {
        RaiseOSError(Error.Message(), Names.Input);
    } catch (const EFCreateError& Error) {
        RaiseOSError(Error.Message(), Names.Output);
    } catch (const EWriteError& Error) {
        RaiseOSError(Error.Message(), Names.Output);
    } catch (const std::exception& Error) {
        Raise(PyExc_RuntimeError, Error.what());
    }
    Raise(PyExc_RuntimeError, "Unknown error");
}
