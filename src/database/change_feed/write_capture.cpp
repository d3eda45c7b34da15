/*
 * Connects a write to the change feed: a recorder is attached as the write starts, and at commit
 * its events, with the graph versions on either side of the publication, become one batch.
 */
#include "database/change_feed/write_capture.hpp"

#include "database/change_feed/build_changes.hpp"
#include "database/change_feed/change_hub.hpp"
#include "database/live_store.hpp"
#include "database/write_guard.hpp"
#include "store/graph/graph.hpp"

namespace zelk::database::change_feed {

std::shared_ptr<CaptureRecorder> capture_if_enabled(const ChangeHub& hub, store::InMemoryGraph& graph) {
  if (!hub.capture_enabled()) return nullptr;
  auto recorder = std::make_shared<CaptureRecorder>();
  graph.set_mutation_recorder(recorder);
  return recorder;
}

void publish_with_changes(ChangeHub& hub, WriteGuard& guard, const LiveStore& live,
                          std::optional<std::uint64_t> sequence,
                          std::span<const store::MutationEvent> events) {
  if (events.empty()) {
    guard.publish_in_place();
    return;
  }
  // Taken before publishing: afterwards live.graph() answers the new version, and the pre-images
  // have to be read from this one.
  const GraphVersion before = live.graph();
  guard.publish_in_place();
  const GraphVersion after = live.graph();
  publish_committed(hub, sequence, events, PreImages::for_events(events, *before), *after);
}

}  // namespace zelk::database::change_feed
