// DatabaseForkHold: one database's part in surviving fork().
//
// fork() copies the memory of every thread but only the thread that forks.
// A lock of this database that another thread held at that instant would
// stay held in the child for good; so would the writer lock of a write,
// transaction or writing stream whose thread the child does not have.
//
//   prepare (parent, before the fork): takes the database's short locks in
//     this order: the live graph's lock (exclusively, so a write run in
//     place is finished first), the log recorder's state, the plan cache,
//     the change hub, each of its subscribers, the kept checkpoint failure,
//     the log's health cell. Never the writer lock,
//     which a thread holds across its caller's code (a writing stream, a
//     transaction of the forking thread itself).
//   parent: releases them.
//   child: makes them anew, free; the writer lock too, unless the thread
//     that forked holds it (its own transaction goes on in the child).
//
// So the child finds the database as it was last published: a write,
// transaction or stream another thread had not finished never happened
// there, and the child may read and write it. A durable database's log and
// files stay the parent's: the child's recorder refuses to append (see
// wal::WalRecorder), the child's close leaves the files alone, and nothing
// of the log is released in the child.
#pragma once

#include <cstdint>
#include <optional>

#include "util/fork_guard.hpp"

namespace zelk::database {

class Database;

class DatabaseForkHold {
 public:
  explicit DatabaseForkHold(Database& db) noexcept
      : db_(db), born_(util::fork_guard::generation()) {}
  DatabaseForkHold(const DatabaseForkHold&) = delete;
  DatabaseForkHold& operator=(const DatabaseForkHold&) = delete;

  // Joins the fork's handling; called once the database is whole (its log
  // recorder installed).
  void join() noexcept;
  // Whether this process is a child forked after the database was made.
  bool inherited() const noexcept { return born_ != util::fork_guard::generation(); }
  // Tests: the hooks a fork runs for this database (prepare takes its short
  // locks, parent releases them), all null before join().
  util::fork_guard::Hooks hooks() const noexcept;

 private:
  static void prepare(void* self) noexcept;
  static void parent(void* self) noexcept;
  static void child(void* self) noexcept;

  Database& db_;
  const std::uint64_t born_;
  std::optional<util::fork_guard::Member> member_;
};

}  // namespace zelk::database
