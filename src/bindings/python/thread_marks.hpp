// Facts about the threads of the process that the hand-off rule of writing
// streams decides from (stream_owner.hpp), each costing what the threads
// are, never what the program holds.
#pragma once

#include <atomic>
#include <memory>

#include "bindings/python/py.hpp"

namespace zelk::bindings::python {

// A thread that took a writing stream up, as long as anything remembers
// it: whether the thread still lives. A thread's mark is made the first
// time it asks for it and is told dead as the thread ends (after its last
// Python code ran).
struct ThreadMark {
  std::atomic<bool> alive{true};
};

// The calling thread's mark.
const std::shared_ptr<ThreadMark>& this_thread_mark();

// Whether another thread of the interpreter exists that runs Python code
// or may yet: any thread state but the caller's, a thread started but not
// yet running (as `_thread.start_new_thread` leaves one for a moment)
// included. Called with the interpreter lock held.
bool other_python_threads();

// The thread state of a thread of this module's own that holds one for its
// life and runs no code of the program (the parameter lists' releaser): no
// other thread for other_python_threads(). Null: none.
void note_own_thread_state(PyThreadState* state);

}  // namespace zelk::bindings::python
