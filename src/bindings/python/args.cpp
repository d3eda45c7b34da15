/*
 * Sorts the arguments of a Python call into an array of slots, one per parameter name, and checks
 * their types. Both binders null the slots, place positionals, match keywords by name, then test
 * the required slots, so after success a null slot is an omitted optional argument. A call that
 * does not fit the signature sets TypeError and yields false. The slots hold borrowed references:
 * the caller must not release them or use them after the arguments are gone.
 */
#include "bindings/python/args.hpp"

#include <cstring>

namespace zelk::bindings::python {

namespace {

PyObject* type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return nullptr;
}

}  // namespace

std::string type_name(PyObject* object) {
  PyRef name(PyType_GetName(Py_TYPE(object)));
  if (!name) {
    // A failed lookup must not leave its own exception behind, since callers here are composing a
    // TypeError; the generic name stands in.
    PyErr_Clear();
    return "object";
  }
  auto text = utf8_view(name.get());
  if (!text) {
    PyErr_Clear();
    return "object";
  }
  // Copied because the view points into the name object, which is released on return.
  return std::string(*text);
}

// The view borrows the UTF-8 buffer cached in the str, so it lives only as long as that object.
// Text with lone surrogates cannot be encoded: the result is empty and a Python exception stays
// set.
std::optional<std::string_view> utf8_view(PyObject* str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data == nullptr) return std::nullopt;
  return std::string_view(data, static_cast<std::size_t>(size));
}

namespace {

bool too_many(const char* function, std::size_t count, std::size_t required, Py_ssize_t given) {
  std::string message = std::string(function) + "() takes ";
  // With count 2, required 1 and 3 given: "takes at most 2 arguments (3 given)".
  message += count == required ? "exactly " : "at most ";
  message += std::to_string(count) + " argument" + (count == 1 ? "" : "s") + " (" +
             std::to_string(given) + " given)";
  type_error(message);
  return false;
}

// Binds one keyword argument; false with TypeError set.
bool bind_keyword(const char* function, const char* const* names, std::size_t count,
                  PyObject* key, PyObject* value, PyObject** out) {
  auto name = PyUnicode_Check(key) ? utf8_view(key) : std::nullopt;
  if (!name) {
    PyErr_Clear();
    type_error(std::string(function) + "() keywords must be strings");
    return false;
  }
  // An index equal to count means no name matched.
  std::size_t index = count;
  for (std::size_t i = 0; i < count; ++i) {
    if (*name == names[i]) index = i;
  }
  if (index == count) {
    type_error(std::string(function) + "() got an unexpected keyword argument '" +
               std::string(*name) + "'");
    return false;
  }
  // A filled slot was already bound: for names a, b the call f(1, a=2) finds slot 0 taken and
  // reports position 1.
  if (out[index] != nullptr) {
    type_error("argument for " + std::string(function) + "() given by name ('" +
               std::string(*name) + "') and position (" + std::to_string(index + 1) + ")");
    return false;
  }
  out[index] = value;
  return true;
}

bool check_required(const char* function, const char* const* names, std::size_t required,
                    PyObject** out) {
  // Required parameters must come first in names, as only the leading slots are tested.
  for (std::size_t i = 0; i < required; ++i) {
    if (out[i] == nullptr) {
      type_error(std::string(function) + "() missing required argument '" + names[i] + "' (pos " +
                 std::to_string(i + 1) + ")");
      return false;
    }
  }
  return true;
}

}  // namespace

bool bind_args(const char* function, const char* const* names, std::size_t count,
               std::size_t required, PyObject* args, PyObject* kwargs, PyObject** out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = nullptr;
  const Py_ssize_t given = args != nullptr ? PyTuple_Size(args) : 0;
  if (given < 0) return false;
  // Must precede the copy loop, which would otherwise write past the caller's count slots.
  if (static_cast<std::size_t>(given) > count) return too_many(function, count, required, given);
  for (Py_ssize_t i = 0; i < given; ++i) out[i] = PyTuple_GetItem(args, i);
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!bind_keyword(function, names, count, key, value, out)) return false;
    }
  }
  return check_required(function, names, required, out);
}

bool bind_fast_args(const char* function, const char* const* names, std::size_t count,
                    std::size_t required, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = nullptr;
  if (nargs < 0) return false;
  if (static_cast<std::size_t>(nargs) > count) return too_many(function, count, required, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  if (kwnames != nullptr) {
    const Py_ssize_t keywords = PyTuple_Size(kwnames);
    if (keywords < 0) return false;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
      PyObject* key = PyTuple_GetItem(kwnames, k);
      // Keyword values follow the positionals in args: with nargs 2, the first keyword's value is
      // args[2].
      if (!bind_keyword(function, names, count, key, args[nargs + k], out)) return false;
    }
  }
  return check_required(function, names, required, out);
}

std::optional<std::string_view> str_arg(PyObject* object, const char* function, const char* name) {
  if (!PyUnicode_Check(object)) {
    type_error(std::string(function) + "() argument '" + name + "' must be str, not " +
               type_name(object));
    return std::nullopt;
  }
  // Can still come back empty, with the encoding exception set instead of a TypeError.
  return utf8_view(object);
}

bool check_dict_arg(PyObject* object, const char* function, const char* name) {
  // Accepts dict subclasses too; object must not be null, so test an optional slot first.
  if (PyDict_Check(object)) return true;
  type_error(std::string(function) + "() argument '" + name + "' must be dict, not " +
             type_name(object));
  return false;
}

}  // namespace zelk::bindings::python
