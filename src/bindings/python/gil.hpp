// Running engine work with the interpreter lock released.
#pragma once

#include <cxxabi.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

#include "bindings/python/py.hpp"
#include "util/stack_room.hpp"

namespace zelk::bindings::python {

// Engine calls currently running with the interpreter lock released.
extern std::atomic<std::int64_t> GIL_RELEASED_CALLS;
// Write-stream actors started and not yet finished.
extern std::atomic<std::int64_t> ACTIVE_WRITE_STREAMS;

// Takes the interpreter lock back for `saved`, the state PyEval_SaveThread
// gave. Once the interpreter has begun to finalize, a thread other than the
// finalizing one never gets the lock back: the interpreter would end it by
// unwinding its stack from inside the call, through frames of this module
// whose destructors release Python objects, which they may no longer do.
// Such a thread parks here instead, before the call or inside it, holding
// nothing of the interpreter, until the process exits.
void reacquire_gil(PyThreadState* saved);

// Parks the calling thread until the process exits.
[[noreturn]] void park_forever() noexcept;

// Runs `call`, a call into code written in Python (which lets other threads
// take the interpreter lock between its steps), from a frame of this module.
// Once the interpreter has begun to finalize, a thread that asks for the
// lock back is ended by an unwind from inside the call, which would run the
// destructors of this module's frames above it without the lock (releasing
// Python objects, as the collector of the finalizing thread walks them): the
// thread parks inside the handler instead, as reacquire_gil does.
template <class F>
auto parked_at_exit(F&& call) -> std::invoke_result_t<F> {
  try {
    return std::forward<F>(call)();
  } catch (const abi::__forced_unwind&) {
    park_forever();
  }
}

// Whether the interpreter has begun to finalize: a thread other than the
// finalizing one that has let go of the interpreter lock then never gets
// it back (see reacquire_gil).
bool interpreter_finalizing() noexcept;

// Runs `callback` on the calling thread with the interpreter lock released
// and returns its result: for a callback that needs little stack (a wait).
// The callback must touch no Python object: everything it needs is copied
// out of Python objects before the call. An exception from the callback is
// carried across the re-acquisition of the lock and rethrown.
template <class F>
auto without_gil_here(F&& callback) -> std::invoke_result_t<F> {
  GIL_RELEASED_CALLS.fetch_add(1, std::memory_order_acq_rel);
  PyThreadState* saved = PyEval_SaveThread();
  const auto back = [saved] {
    GIL_RELEASED_CALLS.fetch_sub(1, std::memory_order_acq_rel);
    reacquire_gil(saved);
  };
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    try {
      std::forward<F>(callback)();
    } catch (...) {
      back();
      throw;
    }
    back();
  } else {
    std::invoke_result_t<F> result = [&]() -> std::invoke_result_t<F> {
      try {
        return std::forward<F>(callback)();
      } catch (...) {
        back();
        throw;
      }
    }();
    back();
    return result;
  }
}

// without_gil_here for the engine's work: called from a thread with a
// small stack, the callback runs on a helper thread with room for it
// (util::with_stack_room, which throws util::HelperUnavailable, nothing
// run, when no helper can be started).
template <class F>
auto without_gil(F&& callback) -> std::invoke_result_t<F> {
  return without_gil_here(
      [&]() -> std::invoke_result_t<F> { return util::with_stack_room(std::forward<F>(callback)); });
}

}  // namespace zelk::bindings::python
