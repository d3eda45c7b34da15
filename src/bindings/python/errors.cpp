/*
 * Makes the binding's exception classes on demand and turns failure texts into pending Python
 * exceptions. The raisers get their class from its accessor and pass it with the text to
 * raise_message, whose constant nullptr lets a caller set the error and return in one statement.
 * The class pointers are shared by the whole process and rely on the interpreter lock.
 */
#include "bindings/python/errors.hpp"

#include <string>

namespace zelk::bindings::python {

namespace {

PyObject* g_zelk_error = nullptr;
PyObject* g_query_error = nullptr;
PyObject* g_invalid_params = nullptr;
PyObject* g_internal = nullptr;

PyObject* create(PyObject** slot, const char* qualname, const char* doc, PyObject* base) {
  // A failed creation leaves the slot null with its error set, so the next call tries again.
  if (*slot) return *slot;
  *slot = PyErr_NewExceptionWithDoc(qualname, doc, base, nullptr);
  return *slot;
}

}  // namespace

PyObject* zelk_error_type() {
  return create(&g_zelk_error, "zelk_python.ZelkError",
                "Base class for Zelk engine errors. A failed statement's message starts with "
                "a stable `ZELK_*` code.",
                PyExc_Exception);
}

PyObject* zelk_query_error_type() {
  PyObject* base = zelk_error_type();
  // A null base would make the interpreter fall back to Exception, leaving a cached class that
  // handlers for ZelkError miss.
  if (!base) return nullptr;
  return create(&g_query_error, "zelk_python.ZelkQueryError",
                "Parse / analyze / execute / IO failure. A failed statement's message starts "
                "with a precise `ZELK_*` code; a failed open gives the reason alone.",
                base);
}

PyObject* invalid_params_error_type() {
  PyObject* base = zelk_error_type();
  if (!base) return nullptr;
  return create(&g_invalid_params, "zelk_python.InvalidParamsError",
                "A parameter or option value could not be mapped to a Zelk value, or an "
                "option key is unknown. The message names the value or key; it carries no code.",
                base);
}

PyObject* internal_error_type() {
  return create(&g_internal, "zelk_python._native.InternalError",
                "A broken internal invariant of the engine. Not a ZelkError.", PyExc_BaseException);
}

PyObject* raise_message(PyObject* type, std::string_view message) {
  if (!type) return nullptr;  // creating the class failed; that error is set
  // The length is passed, so the view needs no terminating zero. Bytes that are not valid UTF-8
  // leave a decoding error set instead of `type`.
  PyRef text(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (!text) return nullptr;
  // Takes its own references, so `text` may drop its one on return.
  PyErr_SetObject(type, text.get());
  return nullptr;
}

PyObject* raise_zelk_error(const database::ZelkError& error) {
  std::string text(database::code_string(error.code()));
  text += ": ";
  text += error.public_message();
  return raise_message(zelk_query_error_type(), text);
}

PyObject* raise_query_error(std::string_view message) {
  return raise_message(zelk_query_error_type(), message);
}

PyObject* raise_invalid_params(std::string_view message) {
  return raise_message(invalid_params_error_type(), message);
}

PyObject* raise_internal(std::string_view message) {
  return raise_message(internal_error_type(), message);
}

}  // namespace zelk::bindings::python
