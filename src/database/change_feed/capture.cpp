/*
 * Gathers the events of a write and the records of entities it deletes, which the graph no longer
 * holds afterwards. Pre-images come by two routes, from the events together with the graph before
 * the write, or from a sink told of deletions; both keep the first record per id. Recorder and
 * sink guard their contents with a mutex.
 */
#include "database/change_feed/capture.hpp"

#include <utility>

#include "store/graph/graph.hpp"

namespace zelk::database::change_feed {

namespace {

bool deletes(const store::MutationEvent& e) {
  using K = store::MutationEvent::Kind;
  return e.kind() == K::DeleteNode || e.kind() == K::DetachDeleteNode ||
         e.kind() == K::DeleteRelationship;
}

}  // namespace

PreImages PreImages::for_events(std::span<const store::MutationEvent> events,
                                const store::InMemoryGraph& before) {
  for (const auto& e : events) {
    // The first delete found starts a full pass over all events; a write without one copies no
    // records.
    if (deletes(e)) return capture(events, before);
  }
  return {};
}

PreImages PreImages::capture(std::span<const store::MutationEvent> events,
                             const store::InMemoryGraph& before) {
  PreImages out;
  for (const auto& e : events) {
    std::uint64_t node_id = 0;
    if (const auto* d = e.get_if<store::MutationEvent::DeleteNode>()) {
      node_id = d->node_id;
    } else if (const auto* dd = e.get_if<store::MutationEvent::DetachDeleteNode>()) {
      node_id = dd->node_id;
    } else if (const auto* r = e.get_if<store::MutationEvent::DeleteRelationship>()) {
      // Tested before the lookup, so a repeated delete does not build the record again.
      if (out.relationships.contains(r->rel_id)) continue;
      if (auto rel = before.rel_at(r->rel_id)) out.relationships.emplace(r->rel_id, rel->to_record());
      continue;
    } else {
      continue;
    }
    if (out.nodes.contains(node_id)) continue;
    // A node created in this same write is absent from `before` and gets no pre-image;
    // build_changes reports nothing for it either.
    if (auto node = before.node(node_id)) out.nodes.emplace(node_id, std::move(*node));
  }
  return out;
}

void CaptureRecorder::record(store::MutationEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<store::MutationEvent> CaptureRecorder::take() {
  std::lock_guard lock(mutex_);
  // Moves the events out and leaves an empty vector under one lock, so a concurrent event lands
  // either in this result or in the next.
  return std::exchange(events_, {});
}

void PreImageSink::node_deleted(const store::NodeRecord& record) {
  std::lock_guard lock(mutex_);
  images_.nodes.try_emplace(record.id, record);
}

void PreImageSink::relationship_deleted(const store::RelationshipRecord& record) {
  std::lock_guard lock(mutex_);
  images_.relationships.try_emplace(record.id, record);
}

PreImages PreImageSink::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(images_, {});
}

}  // namespace zelk::database::change_feed
