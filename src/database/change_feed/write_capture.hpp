// The change feed's seams in the write paths. A write reads the hub's
// capture switch when it starts; only while it is on are its events
// collected and, once the new version is published, turned into a batch.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "database/change_feed/capture.hpp"
#include "store/mutation.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::database {
class LiveStore;
class WriteGuard;
}  // namespace zelk::database

namespace zelk::database::change_feed {

class ChangeHub;

// With capture on, a new CaptureRecorder installed on `graph` (a write
// without a log collects its events with it); null with capture off.
std::shared_ptr<CaptureRecorder> capture_if_enabled(const ChangeHub& hub, store::InMemoryGraph& graph);

// Publishes the guard's staged graph as the live version and then, when
// there are events, the batch built from them: pre-images from the
// version before, entities from the version after. `sequence`: the
// commit's log sequence number, when a log recorded it.
void publish_with_changes(ChangeHub& hub, WriteGuard& guard, const LiveStore& live,
                          std::optional<std::uint64_t> sequence,
                          std::span<const store::MutationEvent> events);

}  // namespace zelk::database::change_feed
