// What the binding waits for from the engine, never with the interpreter
// lock held.
//
// A thread that waits while it holds the interpreter lock stops every
// Python thread for as long: a long write holds the store's lock for its
// whole run, a durable database joins its flusher as it shuts down, a
// stream's actor may still be computing rows. So where a call needs one of
// these, it asks first without waiting and, when it would have to wait,
// waits with the interpreter lock released (without_gil).
#pragma once

#include <memory>
#include <utility>

#include "database/database.hpp"

namespace zelk::bindings::python {

// The current graph version of `db` and its number: taken at once while the
// store's read lock is free, else waited for with the interpreter lock
// released. With the interpreter lock held; other threads may run before it
// returns, so a caller holds what it uses of Python objects.
database::VersionedGraph current_version(database::Database& db);

// Lets go of `db`, with the interpreter lock held. When this is the last
// reference, the database shuts down (its log's flusher joined, a named
// database's container folded back, its graph freed) with the interpreter
// lock released. The other references are those of this module's objects
// and calls, let go of here too, those of engine work a call runs and
// waits for (the call's own reference outlives them), and those of the
// stream threads, which let go of theirs on their own thread.
void release_database(std::shared_ptr<database::Database> db);

// A call's reference to the engine database (see inner()): a shared
// pointer let go of by release_database.
class DatabaseRef : public std::shared_ptr<database::Database> {
 public:
  DatabaseRef() = default;
  explicit DatabaseRef(std::shared_ptr<database::Database> db)
      : std::shared_ptr<database::Database>(std::move(db)) {}
  DatabaseRef(DatabaseRef&&) noexcept = default;
  DatabaseRef& operator=(DatabaseRef&&) = delete;
  DatabaseRef(const DatabaseRef&) = delete;
  DatabaseRef& operator=(const DatabaseRef&) = delete;
  ~DatabaseRef() { release_database(std::move(*this)); }
};

}  // namespace zelk::bindings::python
