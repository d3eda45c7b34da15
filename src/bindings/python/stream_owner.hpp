// The writing streams each Python thread opened, so that a call that would
// wait for the writer lock its own stream holds is refused instead of
// hanging the thread forever. The stream's actor holds the lock on its own
// thread, and only this thread's next() or close() lets it go: a writing
// execute, profile, read-write transaction, writing stream, OpeningStream
// wait, clear or snapshot load on the same database would never return.
//
// Entries are kept per thread (no lock) and dropped once the stream's
// Python side is gone (a dropped opening rolls back by itself) or its actor
// has let the lock go. A stream still opening (its actor
// waiting for the lock) counts as holding it: once the actor gets the lock,
// only this thread can let it go.
#pragma once

#include <memory>
#include <string_view>

#include "bindings/python/py.hpp"
#include "bindings/python/stream_actor.hpp"

namespace zelk::bindings::python {

// Notes a writing stream (or opening) of `db` made on the calling thread.
void note_write_stream(const database::Database* db, const std::shared_ptr<StreamClaim>& claim);

// Whether a writing stream the calling thread opened on `db`, other than
// `except`, holds (or waits for) the writer lock while its Python side
// still exists.
bool own_stream_holds_writer(const database::Database* db, const StreamClaim* except = nullptr);

// Raises ZelkQueryError "ZELK_LOCKED: ..." saying that `what` would wait for
// the writer lock of the thread's own open writing stream; returns nullptr.
PyObject* raise_own_stream_lock(std::string_view what);

}  // namespace zelk::bindings::python
