// QueryStream: the rows of one statement handed out one at a time.
//
//   auto stream = QueryStream::open(db, "MATCH (n) RETURN n", {});
//   while (auto row = stream->advance(true)) { if (!*row) break; ... }
//
// A reading statement (kind Read) works on the graph version current when
// it was opened and holds no lock: its cursor tree is pulled on the calling
// thread, one row per advance().
//
// A writing statement (kind AutoCommit) runs in a read-write transaction of
// its own (transaction.hpp): the opening waits for the database's writer
// lock and holds it until the stream commits or rolls back. Its cursor
// writes into the transaction's private copy of the graph, so readers never
// see part of it. It commits only when advance(true) is called after the
// last row (advance(false) reports the end and stays Exhausted, so that the
// caller can decide); it rolls back when a pull fails, or when it is
// dropped before that commit, also when every row was already handed out.
// Some writing plans run whole inside open() (those that return rows
// computed after their writes); the others write during the first pull.
//
// States: Active -> Exhausted (AutoCommit only: the end was reached, not
// committed) -> Finished (the end; an AutoCommit stream has committed), or
// Errored after a failure. After Errored every advance fails with "query
// stream errored".
//
// Threads: a stream is advanced by one thread at a time; the writer lock of
// an AutoCommit stream is taken and released on the thread that opens,
// advances and drops it, which must therefore be one thread. The stream
// holds its own references to the database, the plan and the graph it
// reads, so it may outlive every other user of the database.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.hpp"

namespace zelk::database {

class QueryStream {
 public:
  enum class Kind : std::uint8_t { Read, AutoCommit };
  enum class State : std::uint8_t { Active, Exhausted, Finished, Errored };

  // Compiles `text` through the plan cache (parse, semantic and parameter
  // failures are returned) and opens it. A writing statement waits for the
  // writer lock; when its cursor cannot be opened, the transaction is
  // discarded and the lock released before the failure is returned.
  // `at`: the graph version a reading statement is compiled against and
  // reads, taken by a caller that must not wait here for the store's lock;
  // the current one when none is given.
  static Result<QueryStream> open(std::shared_ptr<Database> db, std::string_view text,
                                  ParamMap params, std::optional<VersionedGraph> at = std::nullopt);

  QueryStream(QueryStream&&) noexcept;
  QueryStream& operator=(QueryStream&&) = delete;
  QueryStream(const QueryStream&) = delete;
  QueryStream& operator=(const QueryStream&) = delete;
  // An AutoCommit stream not yet committed rolls back.
  ~QueryStream();

  // The result columns of the main plan.
  const std::vector<std::string>& columns() const noexcept;
  Kind kind() const noexcept;
  State state() const noexcept;

  // The next row, nothing at the end, or the failure. See above for
  // `commit_at_end`.
  Result<std::optional<executor::Row>> advance(bool commit_at_end);

 private:
  struct Impl;
  explicit QueryStream(std::unique_ptr<Impl> impl) noexcept;
  // open() and advance() without the report of running out of memory.
  static Result<QueryStream> open_unguarded(std::shared_ptr<Database> db, std::string_view text,
                                            ParamMap params, std::optional<VersionedGraph> at);
  Result<std::optional<executor::Row>> pull(bool commit_at_end);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelk::database
