// Who can end each writing stream, so that a call that would wait for the
// writer lock a stream holds is refused when nothing but the caller could
// end that stream, instead of hanging the caller forever.
//
// A writing stream's actor holds the writer lock on its own thread and lets
// it go only when the Python side asks: the next() that finds no further row
// commits, close() or the stream's drop rolls back. Any Python thread may
// make those calls, and a thread can make them only through a reference to
// the stream's Python object (its QueryStream, or its OpeningStream while it
// opens). Each stream records the threads that took it up: the one that
// opened it, those that waited for its opening or took its rows (the last
// of them is its taker), and the one inside such a call now. A call that
// would wait for the lock (a writing execute or profile, a read-write
// transaction, opening another writing stream, waiting for another opening,
// clear, load_snapshot) is decided, on whichever thread it is made, from
// these facts first:
//
//   - a stream another thread is inside a call on, or whose taker is
//     another thread still alive, is that thread's to end: the call waits;
//   - a stream the calling thread never took up, while a thread that did
//     still lives, is that thread's too: the call waits, as a second
//     writer waits for the first;
//   - otherwise (the calling thread took it up last, or every thread that
//     did has ended) the holders of the stream are looked for from the
//     calling thread's own running code (holders.hpp): when nothing but
//     that code refers to it (its variables, the loops it runs over the
//     stream, the names of the script it runs that no other thread's code
//     loads, and the lists, dictionaries and objects only these hold), no
//     other thread can ever advance it, and the call is refused at once,
//     having changed nothing; when no other thread of the interpreter
//     exists (one started and not yet running counts), none can advance it
//     either, whatever holds it: refused too, but for a stream a forked
//     child inherited, whose holding threads are gone and which holds none
//     of the child's locks;
//   - else something outside the calling thread's running code refers to it
//     (a queue, a job dictionary or tuple, a pool's work item, a thread's
//     arguments, a closure another thread runs, another thread's variables,
//     a native field, a reference cycle the collector has yet to free), or
//     may: the call waits for the stream's end, however late the holder
//     comes to it. Ctrl-C ends the wait, having changed nothing.
//
// A call that waits applies the rule again between the slices of its wait
// (writer_lock_wait.hpp), but only when a fact it was decided from changed:
// the stream's reference count, its takers and the thread inside it, which
// of its takers live, whether other threads exist. So a holder that lets
// the stream go without ending it, leaving it to the caller alone (a thread
// that ends, a queue dropped), has the call refused then. A search that
// found others holding the stream is made again on a change of its
// reference count alone only after a number of slices that doubles each
// time, up to 64.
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

// The calling thread takes a row of the stream `claim`: it becomes the
// stream's taker; and where, for a loop that takes its rows (directly or
// through an iterator over it).
void note_pull(const std::shared_ptr<StreamClaim>& claim);

// The calling thread waits for the opening of the stream `claim`: it
// becomes the stream's taker.
void note_taken(const std::shared_ptr<StreamClaim>& claim);

// The calling thread is inside a call on the stream `claim` that waits
// without the interpreter lock, for as long as this lives.
class InsideStream {
 public:
  explicit InsideStream(const std::shared_ptr<StreamClaim>& claim);
  ~InsideStream();
  InsideStream(const InsideStream&) = delete;
  InsideStream& operator=(const InsideStream&) = delete;

 private:
  std::shared_ptr<StreamClaim> claim_;
};

// Why a call was refused.
struct OwnStreamRefusal {
  // The start of the statement text of the stream it would wait for.
  std::string statement;
  // The stream's actor is still waiting for the writer lock to open it.
  bool opening = false;
  // No other thread of the interpreter exists, so none can advance it
  // (else: nothing but the calling thread's running code refers to it).
  bool only_thread = false;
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
  // A stream the call waits for: the facts it was decided from, and, when
  // a search found others holding it, the slices to let pass with only its
  // reference count changed before searching again.
  struct Decided {
    std::uint64_t stream = 0;
    Py_ssize_t references = 0;
    std::uint64_t changes = 0;
    std::uint64_t alive = 0;
    bool other_threads = false;
    bool searched = false;
    int patience = 1;
    int waited = 0;
  };

  const database::Database* db_;
  const StreamClaim* except_;
  std::vector<Decided> decided_;
  // Per stream: whether the calling thread's running code binds a name to
  // it (asked once per call).
  std::vector<std::pair<std::uint64_t, bool>> bound_;
  OwnStreamRefusal refusal_;
};

// Raises ZelkQueryError "ZELK_LOCKED: ..." saying that `what` would wait
// forever for the writer lock of the stream `why` names, why, and what to
// do; returns nullptr.
PyObject* raise_own_stream_lock(std::string_view what, const OwnStreamRefusal& why);

}  // namespace zelk::bindings::python
