// A Python call's wait for a database's writer lock: a writing execute or
// profile, a read-write transaction, clear, load_snapshot, the opening of a
// writing stream and an OpeningStream's wait.
//
// The call is refused at once when the rule of stream_owner.hpp says that
// no thread but the caller could end the writing stream that holds (or
// waits for) the lock. Otherwise it waits, without the interpreter lock, in
// slices (database::WriterWait), and after each slice it takes the
// interpreter lock for a moment and
//   - lets the interpreter run its signal handlers (PyErr_CheckSignals,
//     which does so on the main thread): an exception from one, the
//     KeyboardInterrupt of Ctrl-C above all, ends the wait;
//   - applies the rule again: a stream's advancer may have ended meanwhile
//     and left it to no one, and the wait is then refused with the same
//     ZELK_LOCKED error as at the start.
// Either way the call has changed nothing. A stream whose Python side is
// gone (dropped, or collected with the thread that held it) no longer
// counts: its actor rolls back and lets the lock go, and the wait ends when
// the call gets the lock.
#pragma once

#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include "bindings/python/gil.hpp"
#include "bindings/python/py.hpp"
#include "bindings/python/stream_actor.hpp"
#include "database/writer_wait.hpp"

namespace zelk::bindings::python {

class WriterLockWait final : public database::WriterWait {
 public:
  // Made on the calling thread with the interpreter lock held, for a call
  // on `db`; `what` names the call in the refusal ("clear()"), `except` is
  // the call's own opening, which does not count.
  WriterLockWait(const database::Database* db, std::string_view what,
                 const StreamClaim* except = nullptr);

  // Whether the call must be refused now, before it starts.
  bool must_refuse() const;
  // Raises the refusal (ZelkQueryError "ZELK_LOCKED: ..."); returns nullptr.
  PyObject* refuse() const;

  // Runs `body` without the interpreter lock, this wait followed by every
  // wait for the writer lock inside it.
  template <class F>
  auto run(F&& body) -> std::invoke_result_t<F> {
    return without_gil([&]() -> std::invoke_result_t<F> {
      database::WriterWaitScope scope(*this);
      return std::forward<F>(body)();
    });
  }

  // Between two slices, without the interpreter lock: the checks above.
  std::expected<void, database::ZelkError> keep_waiting() override;

  // After run(), with the interpreter lock: whether a check ended the wait
  // (the call's own result is then that error, and is not reported).
  bool ended() const noexcept { return outcome_ != Outcome::Waiting; }
  // What ended it: raises the refusal, or leaves the signal handler's
  // exception set; returns nullptr.
  PyObject* raise() const;

 private:
  enum class Outcome : std::uint8_t { Waiting, Refused, Interrupted };

  const database::Database* db_;
  std::string_view what_;
  const StreamClaim* except_;
  PyThreadState* thread_;
  Outcome outcome_ = Outcome::Waiting;
};

}  // namespace zelk::bindings::python
