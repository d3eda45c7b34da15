// Argument binding for the methods of the module: positional or keyword
// arguments by name, CPython-style errors naming the method and the
// argument. Every function here needs the interpreter lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "bindings/python/py.hpp"

namespace zelk::bindings::python {

// Binds `args` and `kwargs` to the parameters `names` (the first `required`
// of them required). Fills `out[i]` with a borrowed reference, or nullptr
// for an absent optional argument. False with TypeError set on a missing
// required argument, too many positional arguments, an unknown keyword or
// an argument given twice.
bool bind_args(const char* function, const char* const* names, std::size_t count,
               std::size_t required, PyObject* args, PyObject* kwargs, PyObject** out);
// The same for a method called the vectorcall way (METH_FASTCALL |
// METH_KEYWORDS): `nargs` positional arguments, then one per name of the
// tuple `kwnames` (nullptr without keywords), with the same errors.
bool bind_fast_args(const char* function, const char* const* names, std::size_t count,
                    std::size_t required, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** out);

// The type's name ("int"), or "object" when it cannot be read.
std::string type_name(PyObject* object);

// The UTF-8 text of a str argument; TypeError naming the argument for any
// other type. The view lives as long as the object.
std::optional<std::string_view> str_arg(PyObject* object, const char* function, const char* name);
// A dict argument (dict or subclass); TypeError naming the argument
// otherwise.
bool check_dict_arg(PyObject* object, const char* function, const char* name);

// The text of a str object; nullptr-safe only for str objects.
std::optional<std::string_view> utf8_view(PyObject* str);

inline bool is_absent(PyObject* object) { return object == nullptr || object == Py_None; }

}  // namespace zelk::bindings::python
