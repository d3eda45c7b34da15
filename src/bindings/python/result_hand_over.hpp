// Converting a writing statement's result into Python objects before the
// statement commits (database/rows_hand_over.hpp), so that a result Python
// cannot hold is refused with nothing written: execute hands the engine a
// ResultHandOver, profile a ProfileResultHandOver, and a read-write
// transaction converts its statements' results the same way before it
// commits.
//
// The conversion runs in the middle of engine work the calling thread runs
// without the interpreter lock (WriterLockWait::run, without_gil), while
// the statement holds the database's writer lock. It takes the interpreter
// lock on the calling thread (from a helper thread, through
// util::on_calling_thread, as the writer lock's wait does its checks),
// converts, and lets the lock go again. That is deadlock-free because no
// thread ever waits for the writer lock (or for anything a thread holding
// it may wait on) while it holds the interpreter lock: every call of this
// module that may wait for the writer lock lets the interpreter lock go
// first (WriterLockWait::run, without_gil; clear() keeps it only while no
// call runs without it, and the call converting here still counts as one:
// GIL_RELEASED_CALLS), and the engine's other locks (the live store's, the
// plan cache's, the log's) are never held while a hand-over runs. The
// collector is paused while converting: the conversion then runs no Python
// code (no finalizer, no callback), which could otherwise start another
// write on this thread and wait for the writer lock it holds.
//
// A conversion that fails keeps its exception (a Python MemoryError becomes
// the statement's refusal, ZELK_IO "statement ran out of memory", as
// refuse_memory_error says); the engine rolls the statement back, and the
// call raises the kept exception.
#pragma once

#include <optional>
#include <utility>

#include "bindings/python/py.hpp"
#include "database/database.hpp"
#include "database/profile.hpp"
#include "database/rows_hand_over.hpp"

namespace zelk::bindings::python {

class PythonHandOver {
 public:
  // On the calling thread, with the interpreter lock held.
  PythonHandOver() noexcept;
  ~PythonHandOver();
  PythonHandOver(const PythonHandOver&) = delete;
  PythonHandOver& operator=(const PythonHandOver&) = delete;

  // From engine work the calling thread runs without the interpreter lock
  // (on it, or on a helper it waits for): runs `make` (which answers a new
  // reference, or nullptr with an exception set) on the calling thread with
  // the interpreter lock held and the collector paused, and keeps what it
  // made. False when it failed: its exception is kept.
  template <class F>
  bool convert(F& make) noexcept {
    return convert_with(
        [](void* f) -> PyObject* { return (*static_cast<F*>(f))(); }, static_cast<void*>(&make));
  }

  // After the engine work, with the interpreter lock: whether a conversion
  // failed; then raises its exception and answers nullptr.
  bool failed() const noexcept { return failure_.type != nullptr; }
  PyObject* raise() noexcept;
  // Whether something was converted; then hands it over (a new reference).
  bool converted() const noexcept { return static_cast<bool>(made_); }
  PyObject* release() noexcept { return made_.release(); }

 protected:
  // Takes `made` as what was converted (without the interpreter lock: only
  // the pointer moves).
  void adopt(PyRef made) noexcept { made_ = std::move(made); }

 private:
  bool convert_with(PyObject* (*make)(void*), void* context) noexcept;

  PyThreadState* thread_;
  PyRef made_;
  struct Failure {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
  } failure_;
};

// execute(): the result dictionary, made before a writing statement
// commits. A statement without rows (no RETURN: the bulk loads) hands its
// empty result over before it runs; the handle keeps one such result made
// ahead (`kept`, HandleCell::empty_result), which this call takes for it
// without the interpreter lock, and the call makes the next one once it
// has its own result (made after the commit: a failure there only leaves
// the next call to make its own in the middle of its statement).
class ResultHandOver final : public database::RowsHandOver, public PythonHandOver {
 public:
  // With the interpreter lock held; takes the handle's kept result.
  explicit ResultHandOver(PyRef& kept) noexcept : kept_(kept), ahead_(std::move(kept)) {}
  // With the interpreter lock held; an unused kept result goes back.
  ~ResultHandOver();

  std::expected<void, database::ZelkError> take(database::StatementRows& rows) override;
  // After the call, with the interpreter lock: makes the handle's next
  // kept result when this call used it.
  void keep_next() noexcept;

 private:
  PyRef& kept_;
  PyRef ahead_;
};

// profile(): the profile dictionary of a writing statement, made before it
// commits; `finish` gives it the time the whole statement took.
class ProfileResultHandOver final : public database::ProfileHandOver, public PythonHandOver {
 public:
  std::expected<void, database::ZelkError> take(const database::ProfileResult& profile) override;
  // With the interpreter lock, after the statement committed: the
  // dictionary made, with "total_elapsed_ns" set to `elapsed_ns` when the
  // int can be made (else it keeps the time up to the hand-over: nothing
  // after the commit may fail).
  PyObject* finish(std::uint64_t elapsed_ns) noexcept;

 private:
  PyRef metrics_;  // the "metrics" dictionary inside the made one
};

// The profile dictionary {"plan": ..., "metrics": ...}; `metrics` (when
// given) borrows its "metrics" dictionary.
PyObject* profile_to_py(const database::ProfileResult& profile, PyObject** metrics = nullptr);

// The error a failed hand-over answers the engine (the call raises the kept
// exception instead).
database::ZelkError hand_over_failed();

}  // namespace zelk::bindings::python
