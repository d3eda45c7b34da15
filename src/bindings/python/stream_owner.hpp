// Who can end each writing stream, so that a call that would wait for the
// writer lock a stream holds is refused when no thread but the caller could
// end that stream, instead of hanging the caller forever.
//
// A writing stream's actor holds the writer lock on its own thread and lets
// it go only when the Python side asks: the next() that finds no further row
// commits, close() or the stream's drop rolls back. Any Python thread may
// make those calls, so the lock waits for whichever thread is advancing the
// stream: the thread inside its opening, its OpeningStream.wait(), next() or
// close() now, or else the thread that did so last (the stream's advancer;
// who opened the stream does not matter once another thread advances it).
//
//   - A call on any thread but the advancer's waits for the stream's end.
//   - A call on the advancer's own thread that would wait for the writer
//     lock (a writing execute or profile, a read-write transaction, opening
//     another writing stream, waiting for another opening, clear,
//     load_snapshot), or a call on any thread once the advancer's thread
//     has ended, could be let go only by a thread that has not advanced the
//     stream yet:
//       - when nothing outside the caller's running code refers to the
//         stream's Python object (no list, queue, object, closure, thread
//         or pool argument holds it, only variables of running functions
//         and the caller's module namespace), the stream was handed to no
//         one, and the call is refused at once;
//       - otherwise it may have been handed on (put in a queue, submitted to
//         a pool, given to a new thread) to a thread that has yet to take
//         its first row: the call waits as a call on another thread does,
//         and is refused only when no other thread has advanced the stream
//         within kHandOffGrace. A thread that advances it in time becomes
//         its advancer, and the call waits for that thread's end of it.
//
// A call that waits applies the rule again between the slices of its wait
// (writer_lock_wait.hpp), so an advancer that ends meanwhile, or a hand-off
// that nobody takes up, has it refused then.
//
// A stream still opening (its actor waiting for the lock) counts as holding
// it: once the actor has the lock, only its advancer can let it go. A
// stream whose Python side is gone (ended, closed, dropped or collected,
// an OpeningStream dropped unwaited included) no longer counts: its actor
// commits or rolls back by itself and lets the lock go.
//
// The table behind these functions is guarded by the interpreter lock:
// every function here is called with it held.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "bindings/python/py.hpp"
#include "bindings/python/stream_actor.hpp"

namespace zelk::bindings::python {

// How long a call on the advancer's side waits for another thread to take
// up a stream that may have been handed on.
inline constexpr std::chrono::milliseconds kHandOffGrace{500};

// The calling thread advances the writing stream of `db` that `claim`
// stands for (it opened it, waits for its opening, or pulls its rows); the
// stream is tracked from the first call on.
void note_advancing(const database::Database* db, const std::shared_ptr<StreamClaim>& claim);

// `object` (an OpeningStream or a QueryStream) is the Python side of the
// tracked stream `claim`, from now until it is noted again (null: none).
// The object is only looked at, never kept.
void note_python_side(const std::shared_ptr<StreamClaim>& claim, PyObject* object);

// The rule above, applied for one call on `db` from its start to its end;
// `except` is the call's own opening, which does not count.
class OwnStreamCheck {
 public:
  explicit OwnStreamCheck(const database::Database* db, const StreamClaim* except = nullptr)
      : db_(db), except_(except) {}

  // Whether the call must be refused now: asked before it starts, then
  // between the slices of its wait, each time on the calling thread.
  bool must_refuse();

 private:
  // A stream on the caller's side that may have been handed on: since when,
  // and its count of advances then.
  struct HandedOn {
    std::uint64_t stream = 0;
    std::uint64_t advances = 0;
    std::chrono::steady_clock::time_point since;
  };

  const database::Database* db_;
  const StreamClaim* except_;
  std::vector<HandedOn> handed_on_;
};

// Raises ZelkQueryError "ZELK_LOCKED: ..." saying that `what` would wait
// forever for the writer lock of such a stream; returns nullptr.
PyObject* raise_own_stream_lock(std::string_view what);

}  // namespace zelk::bindings::python
