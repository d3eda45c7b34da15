// WriteGuard: the database's writer lock held together with a private copy
// of the live graph (the staged graph). Writers change the staged graph and
// publish it as the new live version in one step; a guard dropped without
// publishing discards its copy. Dropping the guard releases the writer lock.
#pragma once

#include <memory>

#include "database/writer_wait.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::database {

class Database;

class WriteGuard {
 public:
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;
  WriteGuard(WriteGuard&&) noexcept = default;
  ~WriteGuard();

  // The staged graph, or null once it was published.
  store::InMemoryGraph* staged() noexcept { return staged_.get(); }
  // Makes the staged graph the live version and raises the version number;
  // does nothing when it was published already. Keeps the writer lock.
  void publish_in_place();
  // Puts another graph in the place of the staged one.
  void restage(std::shared_ptr<store::InMemoryGraph> graph) noexcept { staged_ = std::move(graph); }

 private:
  friend class Database;
  WriteGuard(Database& db, WriterLock lock, std::shared_ptr<store::InMemoryGraph> staged);

  Database* db_;
  WriterLock lock_;
  std::shared_ptr<store::InMemoryGraph> staged_;
};

}  // namespace zelk::database
