// Freeing a bulk statement's parameter list while the engine works.
//
// A program loading in batches passes a list of a hundred thousand dicts to
// execute() and drops it when execute() returns: the interpreter then frees
// every dict on the calling thread, about a tenth of the load, while during
// the next statement the interpreter lock sits idle for the tens of
// milliseconds the engine works without it. So execute() keeps one more
// reference to such a list, and a thread of this module drops it while a
// later statement's engine work runs: it takes the interpreter lock only
// then, and gives it up after each slice of a couple of thousand rows, so
// the statement's caller waits at most one slice for the lock.
//
// Only lists whose every item is an exact dict of str keys and values of
// exact scalar types (int, float, str, bool, None) are kept: freeing them
// runs no Python code (no finalizer, no weak reference callback), so where
// and when they are freed cannot be seen but through the memory. Any other
// list is dropped when execute() returns, as always. A list someone else
// still holds is never changed: the thread only drops its reference. A list
// only this module holds (nobody else can reach it) is emptied in slices
// and then dropped.
//
// Memory stays bounded: at the end of each bulk call the lists kept by
// earlier calls that the thread has not freed yet are dropped there, and a
// list kept for a second without any statement to free it under is freed
// by the thread anyway, slice by slice; a full collection drops them all
// on the collecting thread. At interpreter exit (an atexit
// hook, before finalization) the thread is stopped and joined and the
// lists still kept are dropped; a forked child, which has no such thread,
// keeps no list and drops the ones it inherited at its next bulk call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "bindings/python/py.hpp"

namespace zelk::bindings::python::param_lists {

// A list of at least this many items is one worth freeing elsewhere.
inline constexpr Py_ssize_t kLongList = 16384;

// A row whose freeing runs no Python code: an exact dict whose keys are
// exact strs and whose values are of exact scalar types (int, float, str,
// bool, None: none of them has a finalizer or takes weak references).
bool plain_row(PyObject* row) noexcept;

// One execute() call's hold on the long lists among the values of its
// parameters dict. Made and destroyed with the interpreter lock held, on
// the calling thread; one per call.
class CallHold {
 public:
  // Takes a reference to each exact list of at least kLongList items that is
  // a value of `params` (an exact dict; anything else holds nothing). The
  // releasing thread checks the lists' rows while the engine works, but for
  // the lists among `read_plain`: the conversion of this call's parameters
  // found every row of those plain as it read them, and no Python code has
  // run since (the caller's word), so their rows (as many as they have now)
  // count as checked. Code that runs later, on other threads during the
  // engine work or on this one after it, could as well have run after the
  // thread had checked those rows: a row it changes is one changed after
  // the call, which the check before a slice is freed finds.
  explicit CallHold(PyObject* params, std::span<PyObject* const> read_plain = {}) noexcept;
  // Keeps each held list whose rows are all plain (finishing the check the
  // thread did not finish) and drops the others; drops the lists kept by
  // earlier calls that are still there.
  ~CallHold();
  CallHold(const CallHold&) = delete;
  CallHold& operator=(const CallHold&) = delete;

  // Whether the call holds a list.
  bool holds() const noexcept { return held_ != 0; }

 private:
  std::uint64_t call_ = 0;  // this call's number, 0: none
  std::uint64_t began_ = 0;  // the last keeping number when the call began
  std::size_t held_ = 0;
};

// The engine work of one execute() call, made and destroyed with the
// interpreter lock released: while one runs, the releasing thread works
// through the kept and held lists. Costs one relaxed load when there are none.
class EngineWork {
 public:
  EngineWork() noexcept;
  ~EngineWork();
  EngineWork(const EngineWork&) = delete;
  EngineWork& operator=(const EngineWork&) = delete;

 private:
  bool counted_ = false;
};

// Drops, here, every list kept after its call (not those held by calls
// still running). With the interpreter lock held; a list changed after its
// call may run Python code as it goes.
void drop_kept() noexcept;

// Registers the atexit hook that stops the releasing thread before the
// interpreter finalizes; until it is registered no list is kept. False with
// an exception set on failure. Called once, from the module's init.
bool install_exit_hook();

}  // namespace zelk::bindings::python::param_lists
