#include "bindings/python/writer_lock_wait.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include "bindings/python/stream_owner.hpp"
#include "util/stack_room.hpp"

namespace zelk::bindings::python {

namespace {

using database::ZelkError;
using database::ZelkErrorCode;

// Takes the interpreter lock for `thread`, which gave it up. Once the
// interpreter has begun to finalize, it ends any other thread that asks for
// the lock by unwinding its stack from inside the call, through the
// engine's frames below and the binding's, whose destructors may no longer
// touch Python objects: the unwind is stopped here instead, and the thread
// parks inside the handler, which never ends, until the process exits.
void take_interpreter(PyThreadState* thread) {
  try {
    PyEval_RestoreThread(thread);
  } catch (const abi::__forced_unwind&) {
    for (;;) pause();
  }
}

}  // namespace

WriterLockWait::WriterLockWait(const database::Database* db, std::string_view what,
                               const StreamClaim* except)
    : what_(what), own_streams_(db, except), thread_(PyThreadState_Get()) {}

bool WriterLockWait::must_refuse() { return own_streams_.must_refuse(); }

PyObject* WriterLockWait::refuse() const {
  return raise_own_stream_lock(what_, own_streams_.refusal());
}

void WriterLockWait::check() noexcept {
  take_interpreter(thread_);
  if (PyErr_CheckSignals() != 0) {
    outcome_ = Outcome::Interrupted;
  } else {
    try {
      if (must_refuse()) outcome_ = Outcome::Refused;
    } catch (...) {
      // No room to apply the rule now: the wait goes on, and the next
      // slice applies it again.
    }
  }
  PyEval_SaveThread();
}

std::expected<void, ZelkError> WriterLockWait::keep_waiting() {
  util::on_calling_thread([this]() noexcept { check(); });
  if (outcome_ == Outcome::Waiting) return {};
  return std::unexpected(ZelkError(ZelkErrorCode::Locked, "the wait for the writer lock was ended"));
}

PyObject* WriterLockWait::raise() const {
  if (outcome_ == Outcome::Refused) return refuse();
  return nullptr;  // the signal handler's exception is set
}

}  // namespace zelk::bindings::python
