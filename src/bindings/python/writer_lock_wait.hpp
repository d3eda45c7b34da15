// A Python call's wait for a database's writer lock: a writing execute or
// profile, a read-write transaction, clear, load_snapshot, the opening of a
// writing stream and an OpeningStream's wait.
//
// The call is refused at once when the rule of stream_owner.hpp says that
// no thread but the caller could end the writing stream that holds (or
// waits for) the lock. Otherwise it waits, without the interpreter lock, in
// slices (database::WriterWait), and after each slice, on the calling
// thread, it takes the interpreter lock for a moment and
//   - lets the interpreter run its signal handlers (PyErr_CheckSignals,
//     which does so on the main thread): an exception from one, the
//     KeyboardInterrupt of Ctrl-C above all, ends the wait;
//   - applies the rule again: the stream's other holders may have let it
//     go meanwhile without ending it (a thread that held it ended, a queue
//     holding it was dropped), leaving it to the calling thread alone, and
//     the wait is then refused with the same ZELK_LOCKED error as at the
//     start.
// Either way the call has changed nothing. A stream whose Python side is
// gone (dropped, or collected with the thread that held it) no longer
// counts: its actor rolls back and lets the lock go, and the wait ends when
// the call gets the lock.
//
// On a thread with a small stack the call's engine work, and the wait with
// it, runs on a helper thread (util::with_stack_room); the checks between
// slices are still made on the calling thread, which the helper asks to
// make them and waits for (util::on_calling_thread). So signals are
// handled where the interpreter handles them, whatever the stack, and the
// helper takes the lock only once the caller has said to go on.
#pragma once

#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include "bindings/python/gil.hpp"
#include "bindings/python/py.hpp"
#include "bindings/python/stream_actor.hpp"
#include "bindings/python/stream_owner.hpp"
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
  bool must_refuse();
  // False when must_refuse() would say no for want of any open writing
  // stream on the database (asked before anything costly).
  bool may_refuse() const { return own_streams_.may_refuse(); }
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

  // Between two slices, without the interpreter lock, on whichever thread
  // runs the wait: the checks above, made on the calling thread.
  std::expected<void, database::ZelkError> keep_waiting() override;

  // After run(), with the interpreter lock: whether a check ended the wait
  // (the call's own result is then that error, and is not reported).
  bool ended() const noexcept { return outcome_ != Outcome::Waiting; }
  // What ended it: raises the refusal, or leaves the signal handler's
  // exception set; returns nullptr.
  PyObject* raise() const;

 private:
  enum class Outcome : std::uint8_t { Waiting, Refused, Interrupted };

  // With the interpreter lock taken back on the calling thread: the checks.
  void check() noexcept;

  std::string_view what_;
  OwnStreamCheck own_streams_;
  PyThreadState* thread_;
  Outcome outcome_ = Outcome::Waiting;
};

}  // namespace zelk::bindings::python
