// Module initialization of zelk_python._native.
#include <atomic>

#include "bindings/python/database_type.hpp"
#include "bindings/python/errors.hpp"
#include "bindings/python/gil.hpp"
#include "bindings/python/param_list_release.hpp"
#include "bindings/python/py.hpp"

namespace zelk::bindings::python {

std::atomic<std::int64_t> GIL_RELEASED_CALLS{0};
std::atomic<std::int64_t> ACTIVE_WRITE_STREAMS{0};

namespace {

constexpr const char* kVersion = "0.24.0";

// The state size of -1 tells Python that the module keeps its state in globals, so it has no
// separate state for each interpreter.
PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "_native",
    "Native extension module. The pure-Python layer in `zelk_python`\n"
    "re-exports `Database`, the stream classes and the exceptions.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Set only after a complete initialization, so an import that failed part of the way may be tried
// again.
bool g_initialized = false;

// Adds `value` (borrowed) to the module under `name`.
bool add_borrowed(PyObject* module, const char* name, PyObject* value) {
  if (!value) return false;
  // PyModule_AddObject takes over a reference only when it succeeds. The one added here is for the
  // module; on failure it is still ours and is dropped again.
  Py_INCREF(value);
  if (PyModule_AddObject(module, name, value) < 0) {
    Py_DECREF(value);
    return false;
  }
  return true;
}

// The first step that fails ends the import. The exit hook is the exception: its error is cleared,
// because Python refuses a module returned with an exception still pending.
bool init_module(PyObject* module) {
  if (!add_borrowed(module, "Database", database_type())) return false;
  if (!add_borrowed(module, "QueryStream", query_stream_type())) return false;
  if (!add_borrowed(module, "OpeningStream", opening_stream_type())) return false;
  if (!add_borrowed(module, "ZelkError", zelk_error_type())) return false;
  if (!add_borrowed(module, "ZelkQueryError", zelk_query_error_type())) return false;
  if (!add_borrowed(module, "InvalidParamsError", invalid_params_error_type())) return false;
  // Only checked to exist, not added to the module: Python code finds no name for it here.
  if (!internal_error_type()) return false;
  // Without the hook (which stops its thread before the interpreter
  // finalizes) parameter lists are dropped where they always were.
  if (!param_lists::install_exit_hook()) PyErr_Clear();
  return PyModule_AddStringConstant(module, "__version__", kVersion) == 0;
}

}  // namespace

}  // namespace zelk::bindings::python

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__native() {
  using namespace zelk::bindings::python;
  if (g_initialized) {
    PyErr_SetString(PyExc_ImportError,
                    "zelk_python._native may be initialized only once per interpreter process");
    return nullptr;
  }
  PyRef module(PyModule_Create(&g_module_def));
  if (!module) return nullptr;
  // On failure `module` drops the half-filled module as it goes out of scope; only release() below
  // hands the reference to the interpreter.
  if (!init_module(module.get())) return nullptr;
  g_initialized = true;
  return module.release();
}
