#include "database/write_guard.hpp"

#include <utility>

#include "database/database.hpp"
#include "store/graph/graph.hpp"

namespace zelk::database {

WriteGuard::WriteGuard(Database& db, WriterLock lock, std::shared_ptr<store::InMemoryGraph> staged)
    : db_(&db), lock_(std::move(lock)), staged_(std::move(staged)) {}

WriteGuard::~WriteGuard() {
  // An unpublished copy is discarded before the writer lock is released.
  staged_.reset();
}

void WriteGuard::publish_in_place() {
  if (!staged_) return;
  db_->live_store().store(std::move(staged_));
  staged_.reset();
}

std::expected<WriteGuard, ZelkError> Database::write_store() {
  auto lock = lock_writer(writer_);
  if (!lock) return std::unexpected(std::move(lock.error()));
  return stage_locked(std::move(*lock));
}

WriteGuard Database::stage_locked(WriterLock lock) {
  GraphVersion current = live_.graph();
  auto staged = std::make_shared<store::InMemoryGraph>(current->clone());
  // The copy carries no recorder; the live version's is installed again.
  staged->set_mutation_recorder(current->mutation_recorder());
  return WriteGuard(*this, std::move(lock), std::move(staged));
}

}  // namespace zelk::database
