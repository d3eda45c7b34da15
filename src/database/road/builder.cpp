#include <memory>
#include <utility>

#include "database/change_feed/change_hub.hpp"
#include "database/change_feed/write_capture.hpp"
#include "database/database.hpp"
#include "database/write_guard.hpp"
#include "executor/read/scan/node_column.hpp"
#include "store/graph/graph.hpp"
#include "wal/recorder/commit_errors.hpp"
#include "wal/recorder/wal_recorder.hpp"

namespace zelk::database {

Database::Database(Private, std::shared_ptr<store::InMemoryGraph> graph)
    : live_(std::move(graph)), change_hub_(std::make_shared<change_feed::ChangeHub>()) {}

namespace {

// Keeps `held`'s reference for good without allocating: it moves into
// storage whose object is never destroyed.
template <class T>
void keep_forever(std::shared_ptr<T>&& held) noexcept {
  alignas(std::shared_ptr<T>) unsigned char storage[sizeof(std::shared_ptr<T>)];
  ::new (static_cast<void*>(storage)) std::shared_ptr<T>(std::move(held));
}

}  // namespace

// A named database folds itself back into its container file when its last
// handle goes. A failure there loses nothing (the work directory stays and
// the next open replays it), and a destructor has nobody to report it to.
//
// Scans' cached node columns hold references to the records they were read
// from; they all go with any database, so none outlives the graph it came
// from (the others' scans build theirs again).
//
// In a child forked after a durable database was opened, its log, lock
// files, flush thread and container writer are the parent's: releasing them
// would write the parent's files (a final flush, a last rewrite of the
// container, the removal of its work directory) and wait for threads the
// child does not have. The child keeps them, untouched, until it exits.
Database::~Database() {
  if (fork_hold_.inherited() && recorder_) {
    keep_forever(std::move(recorder_));
    keep_forever(std::move(snapshots_));
    keep_forever(std::move(container_));
  }
  try {
    (void)close_container();
  } catch (...) {
  }
  executor::drop_node_columns();
}

std::shared_ptr<Database> Database::in_memory() {
  auto db = std::make_shared<Database>(Private{}, std::make_shared<store::InMemoryGraph>());
  db->fork_hold_.join();
  return db;
}

std::shared_ptr<Database> Database::from_graph(store::InMemoryGraph graph) {
  auto db = std::make_shared<Database>(Private{}, std::make_shared<store::InMemoryGraph>(std::move(graph)));
  db->fork_hold_.join();
  return db;
}

std::uint64_t Database::node_count() const { return live_.graph()->node_count(); }

std::uint64_t Database::relationship_count() const { return live_.graph()->relationship_count(); }

std::expected<void, ZelkError> Database::try_clear() {
  auto written = write_store();
  if (!written) return std::unexpected(std::move(written.error()));
  WriteGuard& guard = *written;
  store::InMemoryGraph* staged = guard.staged();
  if (staged == nullptr) {
    return std::unexpected(
        ZelkError::from_anyhow(util::AnyError::msg("staged graph already published or taken")));
  }
  // With change capture on, the clear is published as one Cleared change.
  const bool capture = change_hub_->capture_enabled();
  const store::MutationEvent cleared = store::MutationEvent::Clear{};
  const std::span<const store::MutationEvent> events(&cleared, capture ? 1 : 0);
  if (!recorder_) {
    staged->clear();
    change_feed::publish_with_changes(*change_hub_, guard, live_, std::nullopt, events);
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
  change_feed::publish_with_changes(*change_hub_, guard, live_, std::nullopt, events);
  return {};
}

}  // namespace zelk::database
