// Python values to engine values: the parameters of every statement method.
//
// Plain values map directly (None, bool, int within 64 bits, float, str,
// bytes and bytearray, list, dict); a dict whose "kind" entry names one of
// date, time, localtime, datetime, localdatetime, duration, point, vector,
// binary or blob is read as that value (a tagged dictionary). Anything else
// is refused. A failure leaves a Python exception set and nothing built.
//
// Bounded: lists and dicts nested deeper than the store codec allows, or
// containing themselves, are refused with InvalidParamsError before the
// C stack could run out. Python code can run during a conversion only in
// the numeric hooks (__index__, __float__) of point, vector and dimension
// entries; every item is held by a strong reference while it is converted,
// and a dict that changes size meanwhile fails the call.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "bindings/python/py.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::bindings::python {

// The parameter map of a `params` dict: keys must be str. nullopt with an
// exception set on failure. `converted`, when given, receives the number of
// values converted (every list, dict and scalar, at any depth).
// `read_plain`, when given, receives the exact lists among the dict's
// values whose every item the conversion read as a plain row (see
// param_lists::plain_row), as of the end of the conversion: none when any
// value took a road that could run Python code (which could have changed a
// row read before).
std::optional<executor::ValueMap> py_object_to_params(PyObject* params,
                                                      std::size_t* converted = nullptr,
                                                      std::vector<PyObject*>* read_plain = nullptr);

// One value. nullopt with an exception set on failure.
std::optional<executor::ZelkValue> py_to_zelk_value(PyObject* object);

}  // namespace zelk::bindings::python
