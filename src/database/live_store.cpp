#include "database/live_store.hpp"

#include <utility>

#include "store/graph/graph.hpp"
#include "util/held_alone.hpp"

namespace zelk::database {

LiveStore::LiveStore(std::shared_ptr<store::InMemoryGraph> graph) : graph_(std::move(graph)) {}

VersionedGraph LiveStore::current() const {
  std::shared_lock lock(mutex_);
  return VersionedGraph{graph_, version_.load(std::memory_order_acquire)};
}

std::optional<VersionedGraph> LiveStore::try_current() const {
  std::shared_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return VersionedGraph{graph_, version_.load(std::memory_order_acquire)};
}

GraphVersion LiveStore::graph() const {
  std::shared_lock lock(mutex_);
  return graph_;
}

void LiveStore::store(std::shared_ptr<store::InMemoryGraph> graph) {
  std::shared_ptr<store::InMemoryGraph> old;
  {
    std::unique_lock lock(mutex_);
    old = std::exchange(graph_, std::move(graph));
    version_.fetch_add(1, std::memory_order_acq_rel);
  }
  // The old version is released outside the lock: when this was its last
  // holder, freeing it may take a while.
}

store::InMemoryGraph& LiveStore::WriteAccess::exclusive() {
  // Readers copy the reference only under the read lock, which the write
  // lock held here excludes: no new holder can appear meanwhile. A reader
  // that dropped its copy just now is done with the graph before it changes.
  if (!util::held_alone(store_->graph_)) {
    store_->graph_ = std::make_shared<store::InMemoryGraph>(store_->graph_->clone());
  }
  return *store_->graph_;
}

void LiveStore::WriteAccess::replace(std::shared_ptr<store::InMemoryGraph> graph) {
  store_->graph_ = std::move(graph);
}

}  // namespace zelk::database
