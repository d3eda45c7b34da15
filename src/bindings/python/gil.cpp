#include "bindings/python/gil.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unistd.h>

namespace zelk::bindings::python {
namespace {

using IsFinalizing = int (*)();

// The interpreter's own test of whether it finalizes, which reads an atomic
// and needs no lock. Its name changed between versions and the limited API
// has neither, so it is looked up in the running interpreter; null when
// neither name is there (the lock is then taken back as before).
IsFinalizing is_finalizing() noexcept {
  static const IsFinalizing found = [] {
    for (const char* name : {"Py_IsFinalizing", "_Py_IsFinalizing"}) {
      if (void* symbol = dlsym(RTLD_DEFAULT, name)) return reinterpret_cast<IsFinalizing>(symbol);
    }
    return IsFinalizing{nullptr};
  }();
  return found;
}

// Looked up at load, while the interpreter certainly runs.
[[maybe_unused]] const IsFinalizing g_looked_up = is_finalizing();

}  // namespace

void park_forever() noexcept {
  for (;;) pause();
}

bool interpreter_finalizing() noexcept {
  const IsFinalizing finalizing = is_finalizing();
  return finalizing != nullptr && finalizing() != 0;
}

void reacquire_gil(PyThreadState* saved) {
  // The interpreter finalizes on the process's first thread (the one whose
  // id is the process id), which must get the lock back to go on.
  const IsFinalizing finalizing = is_finalizing();
  if (finalizing != nullptr && finalizing() != 0 && gettid() != getpid()) park_forever();
  // Finalization may also begin while this thread waits for the lock: the
  // interpreter then ends the thread from inside the call, by an unwind
  // that would run the destructors of the callers' frames (releasing Python
  // objects without the lock). It is stopped here instead: the thread parks
  // inside the handler, which never ends, so the unwind neither goes on nor
  // is swallowed.
  try {
    PyEval_RestoreThread(saved);
  } catch (const abi::__forced_unwind&) {
    park_forever();
  }
}

}  // namespace zelk::bindings::python
