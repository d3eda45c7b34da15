// Who can end each writing stream, so that a call that would wait for the
// writer lock a stream holds is refused when nothing but the caller could
// end that stream, instead of hanging the caller forever.
//
// A writing stream's actor holds the writer lock on its own thread and lets
// it go only when the Python side asks: the next() that finds no further row
// commits, close() or the stream's drop rolls back. Any Python thread may
// make those calls, and a thread can make them only through a reference to
// the stream's Python object (its QueryStream, or its OpeningStream while it
// opens). So whether a call that would wait for the lock (a writing execute
// or profile, a read-write transaction, opening another writing stream,
// waiting for another opening, clear, load_snapshot) can ever proceed is
// decided from the holders of that object (holders.hpp), on whichever
// thread the call is made:
//
//   - when nothing but the calling thread's own running code refers to it
//     (its variables, the loops it runs over the stream, the names of the
//     script or module it runs that no other thread's code reads, and the
//     lists, dictionaries and objects only these refer to), no other thread
//     can ever advance it, and the call would wait for itself: it is
//     refused at once, having changed nothing;
//   - when nothing refers to it but a reference cycle the collector has yet
//     to free, no thread can advance it: refused as well;
//   - when no other thread runs Python code, none can advance it, whatever
//     holds it (the calling thread is blocked in the call): refused too,
//     but for a stream a forked child inherited, whose holding threads are
//     gone and which holds none of the child's locks;
//   - otherwise something outside the calling thread's running code refers
//     to it (a queue, a job dictionary or tuple, a pool's work item, a
//     thread's arguments, a closure another thread runs, another thread's
//     variables, a native field), whatever the thread holding it does
//     first and however late it comes to the stream: the call waits for the
//     stream's end. Ctrl-C ends the wait, having changed nothing.
//
// A call that waits applies the rule again between the slices of its wait
// (writer_lock_wait.hpp), so a holder that lets the stream go without ending
// it, leaving it to the caller alone (a thread that ends, a queue dropped),
// has the call refused then. A slice does the whole search again only when
// the stream's reference count changed since the last one, or after a
// number of unchanged slices that doubles each time, up to 64.
//
// A stream still opening (its actor waiting for the lock) counts as holding
// it: once the actor has the lock, only a holder of the stream can let it
// go. A stream whose Python side is gone (ended, closed, dropped or
// collected, an OpeningStream dropped unwaited included) no longer counts:
// its actor commits or rolls back by itself and lets the lock go.
//
// The table behind these functions is guarded by the interpreter lock:
// every function here is called with it held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/python/holders.hpp"
#include "bindings/python/py.hpp"
#include "bindings/python/stream_actor.hpp"

namespace zelk::bindings::python {

// The writing stream of `db` that `claim` stands for, opened for the text
// `statement`, counts from now on (a second call for the same stream does
// nothing).
void note_stream(const database::Database* db, const std::shared_ptr<StreamClaim>& claim,
                 std::string_view statement);

// `object` (an OpeningStream or a QueryStream) is the Python side of the
// tracked stream `claim`, from now until it is noted again (null: none).
// The object is only looked at, never kept.
void note_python_side(const std::shared_ptr<StreamClaim>& claim, PyObject* object);

// The calling thread takes a row of the stream `claim`: where, for a loop
// that takes its rows (directly or through an iterator over it).
void note_pull(const std::shared_ptr<StreamClaim>& claim);

// Why a call was refused.
struct OwnStreamRefusal {
  // The start of the statement text of the stream it would wait for.
  std::string statement;
  // The stream's actor is still waiting for the writer lock to open it.
  bool opening = false;
  // Who holds it: the calling thread's code alone, a cycle nothing refers
  // to, or possibly others while no other thread runs Python code.
  Holders why = Holders::CallerAlone;
};

// The rule above, applied for one call on `db` from its start to its end;
// `except` is the call's own opening, which does not count.
class OwnStreamCheck {
 public:
  explicit OwnStreamCheck(const database::Database* db, const StreamClaim* except = nullptr)
      : db_(db), except_(except) {}

  // Whether the call must be refused now: asked before it starts, then
  // between the slices of its wait, each time on the calling thread.
  bool must_refuse();
  // False when no writing stream of this database is open, so that
  // must_refuse() would say no without searching: a call asks this first,
  // before it spends anything on deciding whether it writes.
  bool may_refuse() const;
  // After must_refuse() said so: why.
  const OwnStreamRefusal& refusal() const noexcept { return refusal_; }

 private:
  // A stream found held by others: its reference count then, and the
  // slices to let pass unchanged before searching again.
  struct HeldElsewhere {
    std::uint64_t stream = 0;
    Py_ssize_t references = 0;
    int patience = 1;
    int waited = 0;
  };

  const database::Database* db_;
  const StreamClaim* except_;
  std::vector<HeldElsewhere> held_elsewhere_;
  OwnStreamRefusal refusal_;
};

// Raises ZelkQueryError "ZELK_LOCKED: ..." saying that `what` would wait
// forever for the writer lock of the stream `why` names, why, and what to
// do; returns nullptr.
PyObject* raise_own_stream_lock(std::string_view what, const OwnStreamRefusal& why);

}  // namespace zelk::bindings::python
