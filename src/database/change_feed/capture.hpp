// What a write collects for the change feed: its mutation events (when no
// write-ahead log records them) and the pre-images of what it deletes.
// Both live for one write: installed on the graph before it, taken out
// (take) and removed after it.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "store/mutation.hpp"
#include "store/types/graph.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::database::change_feed {

// The stored form of deleted nodes and relationships, by id.
struct PreImages {
  std::unordered_map<std::uint64_t, store::NodeRecord> nodes;
  std::unordered_map<std::uint64_t, store::RelationshipRecord> relationships;

  // Empty when no event deletes anything; otherwise capture().
  static PreImages for_events(std::span<const store::MutationEvent> events,
                              const store::InMemoryGraph& before);
  // For every delete event in order, the deleted entity as `before` holds
  // it; the first record per id is kept, entities missing there skipped.
  static PreImages capture(std::span<const store::MutationEvent> events,
                           const store::InMemoryGraph& before);
};

// A recorder that keeps the events of one write in recording order.
class CaptureRecorder final : public store::MutationRecorder {
 public:
  void record(store::MutationEvent event) override;
  // The recorded events; the recorder is left empty.
  std::vector<store::MutationEvent> take();

 private:
  std::mutex mutex_;
  std::vector<store::MutationEvent> events_;
};

// A deleted-record sink that keeps the first pre-image per id.
class PreImageSink final : public store::DeletedRecordSink {
 public:
  void node_deleted(const store::NodeRecord& record) override;
  void relationship_deleted(const store::RelationshipRecord& record) override;
  // The collected pre-images; the sink is left empty.
  PreImages take();

 private:
  std::mutex mutex_;
  PreImages images_;
};

}  // namespace zelk::database::change_feed
