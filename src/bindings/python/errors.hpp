// The exception classes of the module and the conversion of engine failures
// into Python exceptions. Every function here needs the interpreter lock.
#pragma once

#include <string_view>

#include "bindings/python/py.hpp"
#include "database/error.hpp"

namespace zelk::bindings::python {

// The classes, created once per process on first use and kept for its
// lifetime. Creating ZelkQueryError or InvalidParamsError first creates
// ZelkError. Return borrowed references, or nullptr with an exception set.
PyObject* zelk_error_type();
PyObject* zelk_query_error_type();
PyObject* invalid_params_error_type();
// Raised for a broken internal invariant; derives from BaseException only,
// so handlers for Exception and ZelkError do not catch it.
PyObject* internal_error_type();

// Sets ZelkQueryError with "{code string}: {public message}"; returns nullptr.
PyObject* raise_zelk_error(const database::ZelkError& error);
// Sets `type` with `message` verbatim; returns nullptr.
PyObject* raise_message(PyObject* type, std::string_view message);
PyObject* raise_query_error(std::string_view message);
PyObject* raise_invalid_params(std::string_view message);
PyObject* raise_internal(std::string_view message);

}  // namespace zelk::bindings::python
