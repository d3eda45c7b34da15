#include "bindings/python/thread_marks.hpp"

#include "bindings/python/py.hpp"

// The limited API has no way to list an interpreter's threads. These two
// functions of the interpreter do (they have for every version this module
// loads in); looked up weakly, so that an interpreter without them leaves
// the answer to the frames of running threads instead.
extern "C" {
__attribute__((weak)) PyThreadState* PyInterpreterState_ThreadHead(PyInterpreterState*);
__attribute__((weak)) PyThreadState* PyThreadState_Next(PyThreadState*);
}

namespace zelk::bindings::python {

namespace {

std::atomic<PyThreadState*> g_own_state{nullptr};

// Made on a thread's first ask and told dead by the thread's exit, which
// runs after the thread's last Python code (and after a join() of it may
// have returned: the thread is then dead a moment later).
struct MarkHolder {
  std::shared_ptr<ThreadMark> mark = std::make_shared<ThreadMark>();
  ~MarkHolder() { mark->alive.store(false, std::memory_order_release); }
};

}  // namespace

const std::shared_ptr<ThreadMark>& this_thread_mark() {
  thread_local MarkHolder holder;
  return holder.mark;
}

void note_own_thread_state(PyThreadState* state) {
  g_own_state.store(state, std::memory_order_release);
}

bool other_python_threads() {
  if (PyInterpreterState_ThreadHead != nullptr && PyThreadState_Next != nullptr) {
    // The list changes only with the interpreter lock held (a thread
    // unlinks and frees its own state holding it), so it is read whole.
    PyThreadState* self = PyThreadState_Get();
    PyThreadState* own = g_own_state.load(std::memory_order_acquire);
    for (PyThreadState* t = PyInterpreterState_ThreadHead(PyInterpreterState_Get()); t != nullptr;
         t = PyThreadState_Next(t)) {
      if (t != self && t != own) return true;
    }
    return false;
  }
  // Without them: the threads with Python code on their stacks, which miss
  // a thread started and not yet running.
  PyObject* current_frames = PySys_GetObject("_current_frames");  // borrowed
  PyRef by_thread(current_frames != nullptr ? PyObject_CallNoArgs(current_frames) : nullptr);
  if (!by_thread || !PyDict_Check(by_thread.get())) {
    PyErr_Clear();
    return true;
  }
  // (The releaser never has a frame.)
  return PyDict_Size(by_thread.get()) > 1;
}

}  // namespace zelk::bindings::python
