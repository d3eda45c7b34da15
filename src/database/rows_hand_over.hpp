// RowsHandOver: the caller's part in a writing statement between its run
// and its commit.
//
// A caller that turns a statement's rows into objects of its own (the
// Python binding makes Python objects of them) may fail to do so, for want
// of its own memory. Done after the commit, such a failure would report a
// write that stands. So the caller hands the statement road a RowsHandOver,
// and a writing statement hands its rows over before anything commits:
//
//   run the statement (on a private copy)  ->  take(rows)  ->  commit
//                                               | error
//                                               v
//                                           roll back: the statement fails
//                                           with take's error
//
// take() runs on the statement's thread with the writer lock held and no
// other lock of the engine (a write run in place, which holds the live
// store's lock from its first row to its end, never hands over from inside
// its run). So whatever take() waits for must never wait for the writer
// lock itself: the binding takes the interpreter lock in take(), and no
// thread waits for the writer lock while holding the interpreter lock.
//
// A statement whose shape returns no rows (no RETURN) has its result known
// before it runs: its empty rows are handed over before the statement takes
// the writer lock, when early_rowless() allows it, and it may then run in
// place. Reading statements never hand over: their rows are the caller's
// once the road returns.
#pragma once

#include <expected>

#include "database/error.hpp"

namespace zelk::database {

struct StatementRows;

class RowsHandOver {
 public:
  // The statement's rows, or none with the columns of its result. The rows
  // stay the road's: take() reads them and leaves them as they are. An
  // error fails the statement with it, nothing committed. Called at most
  // once per statement, never for a statement that failed before.
  virtual std::expected<void, ZelkError> take(StatementRows& rows) = 0;

  // Whether the empty rows of a statement that returns none by its shape
  // may be handed over before it runs (what take() makes of them does not
  // depend on the run). Else every writing statement hands over after its
  // run, on a private copy.
  virtual bool early_rowless() const noexcept { return true; }

 protected:
  ~RowsHandOver() = default;
};

}  // namespace zelk::database
