#include <memory>
#include <utility>

#include "database/database.hpp"
#include "database/write_guard.hpp"
#include "store/graph/graph.hpp"
#include "wal/recorder/commit_errors.hpp"
#include "wal/recorder/wal_recorder.hpp"

namespace zelk::database {

Database::Database(Private, std::shared_ptr<store::InMemoryGraph> graph) : live_(std::move(graph)) {}

// A named database folds itself back into its container file when its last
// handle goes. A failure there loses nothing (the work directory stays and
// the next open replays it), and a destructor has nobody to report it to.
Database::~Database() {
  try {
    (void)close_container();
  } catch (...) {
  }
}

std::shared_ptr<Database> Database::in_memory() {
  return std::make_shared<Database>(Private{}, std::make_shared<store::InMemoryGraph>());
}

std::shared_ptr<Database> Database::from_graph(store::InMemoryGraph graph) {
  return std::make_shared<Database>(Private{}, std::make_shared<store::InMemoryGraph>(std::move(graph)));
}

std::uint64_t Database::node_count() const { return live_.graph()->node_count(); }

std::uint64_t Database::relationship_count() const { return live_.graph()->relationship_count(); }

std::expected<void, ZelkError> Database::try_clear() {
  WriteGuard guard = write_store();
  store::InMemoryGraph* staged = guard.staged();
  if (staged == nullptr) {
    return std::unexpected(
        ZelkError::from_anyhow(util::AnyError::msg("staged graph already published or taken")));
  }
  if (!recorder_) {
    staged->clear();
    guard.publish_in_place();
    return {};
  }
  staged->set_mutation_recorder(recorder_);
  if (auto armed = recorder_->arm(); !armed) return std::unexpected(ZelkError::from_wal(armed.error()));
  staged->clear();
  auto committed = recorder_->commit();
  if (!committed) return std::unexpected(ZelkError::from_wal(committed.error()));
  if (auto reason = recorder_->poisoned_reason()) {
    return std::unexpected(ZelkError::from_anyhow(
        util::AnyError::from(wal::WalBufferedCommitError::poisoned(std::move(*reason)))));
  }
  // The Clear is in the log: it is published whatever the checkpoint does.
  if (!*committed) observe_commit(*staged);
  staged->set_mutation_recorder(recorder_);
  guard.publish_in_place();
  return {};
}

}  // namespace zelk::database
