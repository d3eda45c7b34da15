// Transaction: several statements against one consistent view of the graph,
// whose writes become visible all at once at the commit, or not at all.
//
//   auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
//   auto rows = tx.execute_with_params("CREATE (:A)", {});
//   auto done = std::move(tx).commit();
//
// Read-only: reads the graph version current at the begin; every writing
// statement fails with the executor's read-only error, a schema command
// with "cannot execute mutating query in read-only transaction".
//
// Read-write: holds the database's writer lock from begin() until the
// commit or the drop, so no other write (statement, transaction, stream,
// clear) runs meanwhile; readers go on with their own versions. The first
// writing statement takes a private copy of the version of the begin (the
// staged graph); from then on every statement reads and writes that copy.
// Each writing statement runs under a savepoint (a copy of the staged
// graph and the count of buffered log events): a statement that fails
// leaves the transaction exactly as before it, and the transaction stays
// usable. Statements are parsed, analyzed and compiled afresh, never from
// the plan cache (the staged graph has its own statistics).
//
// Commit, in order: the buffered mutation events are written to the log as
// one log transaction (durable databases); the staged graph, given back the
// database's log recorder, is published as the new current version; the
// writer lock is released. A checkpoint of the managed snapshots due after
// the commit runs before the publication; when it fails the transaction is
// published all the same (its records are in the log, and memory must
// never lack what the log holds) and the failure is kept for
// Database::take_checkpoint_failure, as for single statements.
//
// Dropping an uncommitted transaction discards the staged graph and the
// buffered events and releases the writer lock.
//
// A Transaction is used by one thread at a time, and the writer lock is
// released on the thread that took it (begin, commit and the drop happen on
// one thread). The state shared with a query stream's cursor sits behind a
// poisonable mutex: an internal error while it is held makes every later
// operation fail with "transaction state lock is poisoned".
//
// Lock order: the writer lock, then the transaction's state mutex, then its
// event buffer's mutex.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "database/database.hpp"
#include "database/writer_wait.hpp"

namespace zelk::ast {
struct Document;
}  // namespace zelk::ast

namespace zelk::database {

enum class TransactionMode : std::uint8_t { ReadOnly, ReadWrite };

class Transaction {
 public:
  // Begins a transaction on `db`. ReadWrite waits for the writer lock
  // without a time limit, whatever the thread's WriterWait. Never fails.
  static Transaction begin(std::shared_ptr<Database> db, TransactionMode mode);
  // The same, but ReadWrite waits for the writer lock as the calling
  // thread's WriterWait says, and fails with its error when it ends the
  // wait (nothing has begun then).
  static std::expected<Transaction, ZelkError> try_begin(std::shared_ptr<Database> db,
                                                         TransactionMode mode);

  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back unless committed.
  ~Transaction();

  TransactionMode mode() const noexcept { return mode_; }

  // Runs one statement inside the transaction: queries, schema commands
  // (CREATE / DROP of an index or a constraint, on the staged graph) and
  // SHOW commands (on the transaction's view). The rows, and the result
  // columns of the main plan when there are none. A statement that fails,
  // also for want of memory ("statement ran out of memory"), leaves the
  // transaction as it was before it.
  Result<StatementRows> execute_with_params(std::string_view text, ParamMap params);

  // Commits and ends the transaction, on success and on failure alike.
  // Running out of memory fails with "transaction commit ran out of
  // memory" and publishes nothing.
  Result<void> commit() &&;

  // ---- the pieces a writing query stream uses (its auto-commit guard) ----

  // Stages the graph for a streaming cursor and marks the cursor active:
  // the staged graph the cursor writes into. Fails on a closed transaction
  // or when a cursor is active already.
  Result<std::shared_ptr<store::InMemoryGraph>> stage_for_cursor();
  // Clears the active-cursor mark (nothing when the state lock is poisoned).
  void release_streaming_cursor();
  // Rolls back now: discards the state (unless closed or poisoned) and
  // releases the view, so the writer lock is free when this returns.
  void rollback();

 private:
  struct Shared;
  class Savepoint;

  Transaction(std::shared_ptr<Database> db, TransactionMode mode);
  // The begin itself, `writer` held for ReadWrite.
  static Transaction begin_locked(std::shared_ptr<Database> db, TransactionMode mode,
                                  WriterLock writer);

  Result<StatementRows> run_statement(std::string_view text, ParamMap params);
  Result<void> commit_now();
  Result<StatementRows> run_show(const ast::Document& document, const ParamMap& params);
  Result<StatementRows> run_schema_command(const ast::Document& document, const ParamMap& params);

  // The version statements read when nothing is staged; NoGraphGuard once
  // the view was released.
  Result<GraphVersion> view_version() const;
  void release_view();

  std::shared_ptr<Database> db_;
  TransactionMode mode_;
  // The version of the begin; empty once the view is released.
  GraphVersion base_;
  // ReadWrite: the writer lock, held until the view is released.
  WriterLock writer_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace zelk::database
