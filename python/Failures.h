#pragma once

// The engine's failures as Python exceptions.

#include <pybind11/pybind11.h>

#include <exception>

// What the files of a call were called by its caller, for OSError's filename.
struct TCallNames {
    pybind11::object Input;
    pybind11::object Output = pybind11::none();
};

// Raises what Failure stands for, with the converter's own message: OSError
// (its subclass for the errno, the file's name as given) for a file that
// cannot be opened, read, created or written, MemoryError for a lack of
// memory, RuntimeError for anything else. Holds the interpreter's lock.
[[noreturn]] void RaiseFailure(const std::exception_ptr& Failure, const TCallNames& Names);
