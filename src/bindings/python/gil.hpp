// Running engine work with the interpreter lock released.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

#include "bindings/python/py.hpp"

namespace zelk::bindings::python {

// Engine calls currently running with the interpreter lock released.
extern std::atomic<std::int64_t> GIL_RELEASED_CALLS;
// Write-stream actors started and not yet finished.
extern std::atomic<std::int64_t> ACTIVE_WRITE_STREAMS;

// Runs `callback` with the interpreter lock released and returns its result.
// The callback must touch no Python object: everything it needs is copied
// out of Python objects before the call. An exception from the callback is
// carried across the re-acquisition of the lock and rethrown.
template <class F>
auto without_gil(F&& callback) -> std::invoke_result_t<F> {
  GIL_RELEASED_CALLS.fetch_add(1, std::memory_order_acq_rel);
  PyThreadState* saved = PyEval_SaveThread();
  struct Restore {
    PyThreadState* saved;
    ~Restore() {
      PyEval_RestoreThread(saved);
      GIL_RELEASED_CALLS.fetch_sub(1, std::memory_order_acq_rel);
    }
  } restore{saved};
  return std::forward<F>(callback)();
}

}  // namespace zelk::bindings::python
