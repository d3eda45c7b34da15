// From the mutation events of one committed write to its change records,
// and their publication on the hub.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "database/change_feed/capture.hpp"
#include "database/change_feed/change.hpp"

namespace zelk::database::change_feed {

class ChangeHub;

// The keys marked true (set, added), then those marked false (removed),
// each in key order.
std::pair<std::vector<std::string>, std::vector<std::string>> split_ops(
    const std::map<std::string, bool>& ops);

// One change per entity the events touch, in order of first touch: created
// entities as the graph after the commit holds them, deleted ones from
// their pre-images, the others as updates listing what changed. An entity
// created and deleted in the same write gives nothing; a Clear forgets what
// came before it and puts a Cleared change first; schema events are
// ignored.
std::vector<Change> build_changes(std::span<const store::MutationEvent> events,
                                  const PreImages& pre_images, const store::InMemoryGraph& after);

// Nothing for no events; otherwise builds the changes and publishes them
// (with the commit's log sequence number when there is one).
void publish_committed(ChangeHub& hub, std::optional<std::uint64_t> sequence,
                       std::span<const store::MutationEvent> events, const PreImages& pre_images,
                       const store::InMemoryGraph& after);

}  // namespace zelk::database::change_feed
