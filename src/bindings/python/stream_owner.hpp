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
//   - A call on the advancer's own thread that would wait for the writer
//     lock (a writing execute or profile, a read-write transaction, opening
//     another writing stream, waiting for another opening, clear,
//     load_snapshot) could be let go only by that same thread: it is
//     refused at once.
//   - A call on any other thread waits for the stream's end.
//   - An advancer whose thread has ended can no longer end the stream, and
//     no other thread is known to be on its way to: a call on any thread is
//     refused at once, until a living thread advances the stream (or it is
//     closed, or dropped).
//
// A call that waits applies the rule again while it waits, so an advancer
// that ends meanwhile has it refused then (writer_lock_wait.hpp).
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

#include <memory>
#include <string_view>

#include "bindings/python/py.hpp"
#include "bindings/python/stream_actor.hpp"

namespace zelk::bindings::python {

// The calling thread advances the writing stream of `db` that `claim`
// stands for (it opened it, waits for its opening, or pulls its rows); the
// stream is tracked from the first call on.
void note_advancing(const database::Database* db, const std::shared_ptr<StreamClaim>& claim);

// Whether a writing stream of `db`, other than `except`, holds (or waits
// for) the writer lock with no thread but the caller able to end it: its
// advancer is the calling thread or a thread that has ended.
bool own_stream_holds_writer(const database::Database* db, const StreamClaim* except = nullptr);

// Raises ZelkQueryError "ZELK_LOCKED: ..." saying that `what` would wait
// forever for the writer lock of such a stream; returns nullptr.
PyObject* raise_own_stream_lock(std::string_view what);

}  // namespace zelk::bindings::python
