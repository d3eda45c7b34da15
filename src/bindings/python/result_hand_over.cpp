/*
 * Builds the Python form of a statement's rows or profile from inside engine work, and carries the
 * object or the pending exception back to the call. Each take() wraps its conversion in a lambda;
 * convert_with runs it under the interpreter lock and leaves the outcome in made_ or failure_.
 * Once the engine work is over, the call picks up that outcome through raise(), release() or, for
 * a profile, finish(). ResultHandOver also borrows a ready empty result from the handle: take()
 * may spend it, keep_next() replaces it, and the destructor returns an unspent one.
 */
#include "bindings/python/result_hand_over.hpp"

#include "bindings/python/database_type.hpp"
#include "bindings/python/errors.hpp"
#include "bindings/python/gil.hpp"
#include "bindings/python/to_python.hpp"
#include "util/stack_room.hpp"

namespace zelk::bindings::python {

// convert_with reacquires the lock with this very state, so the object must be made on the thread
// that conversions will run on.
PythonHandOver::PythonHandOver() noexcept : thread_(PyThreadState_Get()) {}

PythonHandOver::~PythonHandOver() {
  Py_XDECREF(failure_.type);
  Py_XDECREF(failure_.value);
  Py_XDECREF(failure_.traceback);
}

bool PythonHandOver::convert_with(PyObject* (*make)(void*), void* context) noexcept {
  bool made = false;
  util::on_calling_thread([&]() noexcept {
    // Once the interpreter finalizes, a thread other than the finalizing
    // one parks here for good (reacquire_gil), as it would on its way out.
    reacquire_gil(thread_);
    // Answers whether the collector was on, so a program that had turned it off still finds it off
    // afterwards.
    const int collecting = PyGC_Disable();
    PyObject* out = nullptr;
    try {
      out = make(context);
    } catch (...) {
      // The conversion's own allocations (its stack of levels).
      out = nullptr;
      // An exception leaving this noexcept lambda would end the process; a Python exception
      // already set is kept as the more exact cause.
      if (PyErr_Occurred() == nullptr) PyErr_NoMemory();
    }
    if (out == nullptr) {
      // failed() looks only at failure_.type, so a failure without an exception would pass for
      // none.
      if (PyErr_Occurred() == nullptr) raise_internal("result conversion failed without an exception");
      // A MemoryError becomes the statement's refusal.
      refuse_memory_error(nullptr);
      // Moves the three references into failure_ and clears the indicator, so the thread does not
      // return to engine work with an exception pending.
      PyErr_Fetch(&failure_.type, &failure_.value, &failure_.traceback);
    } else {
      made_ = PyRef(out);
      made = true;
    }
    if (collecting != 0) PyGC_Enable();
    PyEval_SaveThread();
  });
  return made;
}

PyObject* PythonHandOver::raise() noexcept {
  // PyErr_Restore takes over the references; the nulls left behind keep the destructor from
  // releasing them again.
  PyErr_Restore(std::exchange(failure_.type, nullptr), std::exchange(failure_.value, nullptr),
                std::exchange(failure_.traceback, nullptr));
  return nullptr;
}

database::ZelkError hand_over_failed() { return database::ZelkError::out_of_memory("statement"); }

ResultHandOver::~ResultHandOver() {
  if (ahead_ && !kept_) kept_ = std::move(ahead_);
}

std::expected<void, database::ZelkError> ResultHandOver::take(database::StatementRows& rows) {
  // A spent ahead_ is null, so a second empty result would go through convert().
  if (rows.rows.empty() && rows.columns.empty() && ahead_) {
    // Made ahead as rows_to_py makes it; handed over without the
    // interpreter lock (only the pointer moves).
    adopt(std::move(ahead_));
    return {};
  }
  auto make = [&rows] { return rows_to_py(rows); };
  if (!convert(make)) return std::unexpected(hand_over_failed());
  return {};
}

void ResultHandOver::keep_next() noexcept {
  // An ahead_ still set here was not used, and the destructor gives it back.
  if (kept_ || ahead_) return;
  database::StatementRows none;
  PyRef made(rows_to_py(none));
  if (!made) {
    PyErr_Clear();
    return;
  }
  kept_ = std::move(made);
}

namespace {

PyObject* metrics_to_py(const database::ProfileResult& profile) {
  PyRef metrics(PyDict_New());
  if (!metrics) return nullptr;
  // Consumes `value` even on failure, because PyDict_SetItemString takes its own reference. A null
  // `value` means its maker failed with an exception set.
  auto set = [&](PyObject* d, const char* key, PyObject* value) {
    if (value == nullptr) return false;
    const int rc = PyDict_SetItemString(d, key, value);
    Py_DECREF(value);
    return rc == 0;
  };
  if (!set(metrics.get(), "total_elapsed_ns", PyLong_FromUnsignedLongLong(profile.total_elapsed_ns)) ||
      !set(metrics.get(), "total_rows", PyLong_FromUnsignedLongLong(profile.total_rows)) ||
      !set(metrics.get(), "mutated", PyBool_FromLong(profile.mutated ? 1 : 0))) {
    return nullptr;
  }
  PyRef per_operator(PyDict_New());
  if (!per_operator) return nullptr;
  for (const auto& [index, counters] : profile.per_operator) {
    PyRef entry(PyDict_New());
    if (!entry || !set(entry.get(), "rows", PyLong_FromUnsignedLongLong(counters.rows)) ||
        !set(entry.get(), "db_hits", PyLong_FromLong(0)) ||
        !set(entry.get(), "elapsed_ns", PyLong_FromUnsignedLongLong(counters.elapsed_ns)) ||
        !set(entry.get(), "next_calls", PyLong_FromUnsignedLongLong(counters.calls))) {
      return nullptr;
    }
    PyRef key(PyLong_FromUnsignedLongLong(index));
    if (!key || PyDict_SetItem(per_operator.get(), key.get(), entry.get()) != 0) return nullptr;
  }
  if (!set(metrics.get(), "per_operator", per_operator.release())) return nullptr;
  return metrics.release();
}

}  // namespace

PyObject* profile_to_py(const database::ProfileResult& profile, PyObject** metrics_out) {
  PyRef out(PyDict_New());
  if (!out) return refuse_memory_error(nullptr);
  PyRef plan(query_plan_to_py(profile.plan));
  if (!plan || PyDict_SetItemString(out.get(), "plan", plan.get()) != 0) {
    return refuse_memory_error(nullptr);
  }
  PyRef metrics(metrics_to_py(profile));
  if (!metrics || PyDict_SetItemString(out.get(), "metrics", metrics.get()) != 0) {
    return refuse_memory_error(nullptr);
  }
  // Borrowed: valid only while `out` holds the dictionary, and left unwritten on failure.
  if (metrics_out != nullptr) *metrics_out = metrics.get();
  return out.release();
}

std::expected<void, database::ZelkError> ProfileResultHandOver::take(
    const database::ProfileResult& profile) {
  auto make = [&] {
    PyObject* metrics = nullptr;
    PyObject* out = profile_to_py(profile, &metrics);
    // Takes its own reference inside the lambda, where the interpreter lock is held.
    if (out != nullptr) metrics_ = PyRef::borrow(metrics);
    return out;
  };
  if (!convert(make)) return std::unexpected(hand_over_failed());
  return {};
}

PyObject* ProfileResultHandOver::finish(std::uint64_t elapsed_ns) noexcept {
  // Made once per process; if that fails, the key stays null and later calls keep the time already
  // in the dictionary.
  static PyObject* const key = PyUnicode_InternFromString("total_elapsed_ns");
  if (key == nullptr) PyErr_Clear();
  if (metrics_ && key != nullptr) {
    // Replacing the value of a key the dictionary holds allocates nothing
    // but the int.
    PyRef elapsed(PyLong_FromUnsignedLongLong(elapsed_ns));
    if (!elapsed || PyDict_SetItem(metrics_.get(), key, elapsed.get()) != 0) PyErr_Clear();
  }
  metrics_ = PyRef();
  return release();
}

}  // namespace zelk::bindings::python
