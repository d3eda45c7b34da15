// The Python class Database: its instance layout (the handle cell), the
// handle access every method goes through, and the class object.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "bindings/python/errors.hpp"
#include "bindings/python/py.hpp"
#include "database/database.hpp"

namespace zelk::bindings::python {

// A mutex over the optional engine handle. Filled at creation, emptied by
// close(); held only while the reference is cloned or taken out. Poisoned
// when an internal error ends a call while it is held.
struct HandleCell {
  std::mutex mutex;
  std::shared_ptr<database::Database> db;
  bool poisoned = false;
};

struct PyDatabaseObject {
  PyObject_HEAD
  HandleCell* cell;
};

// The class object, created on first use and kept for the process; a
// borrowed reference, or nullptr with an exception set.
PyObject* database_type();

// A new reference to the engine handle; nullptr with ZelkQueryError set for
// a closed ("database is closed") or poisoned ("database lock poisoned")
// handle.
std::shared_ptr<database::Database> inner(PyObject* self);

// Runs a method body, turning a C++ exception that escapes it into the
// internal-error exception (a broken invariant) or MemoryError.
template <class F>
PyObject* guarded(F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return raise_internal(e.what());
  } catch (...) {
    return raise_internal("unknown internal failure");
  }
}

// The snapshot methods (snapshot_methods.cpp).
PyObject* database_save_snapshot(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* database_load_snapshot(PyObject* self, PyObject* args, PyObject* kwargs);

// The two stream classes, registered with the module (their behaviour comes
// with the streaming methods).
PyObject* query_stream_type();
PyObject* opening_stream_type();

}  // namespace zelk::bindings::python
