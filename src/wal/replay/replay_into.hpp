// Replay: applies the committed events recovered from the log to the graph
// a database is about to serve (empty, or just loaded from a snapshot),
// before the log recorder is installed.
//
// Replay reproduces the recorded state rather than re-running statements:
// created nodes and relationships go to the ids they had (slots in between
// stay empty, the id counters move past them), every other event goes
// through the store's own operation, without the constraint checks
// statements make first. A replayed CreateConstraint still validates the
// data present, as its store operation always does. Events are applied in
// order; the first failure stops replay and is returned (the graph then
// holds the events before it, and the caller discards it).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "store/graph/graph.hpp"
#include "store/mutation.hpp"

namespace zelk::wal {

struct ReplayError {
  std::size_t event_index = 0;  // the failing event's position, from 0
  // "WAL replay failed at event {}: {}" for creations and schema events,
  // "WAL replay failed at event {}: missing node {} for property set" and
  // the like for the others.
  std::string message;

  std::string display() const { return message; }
  friend bool operator==(const ReplayError&, const ReplayError&) = default;
};

// Applies `events` (consumed, also on failure) to `graph`.
std::expected<void, ReplayError> replay_into(store::InMemoryGraph& graph,
                                             std::vector<store::MutationEvent> events);

}  // namespace zelk::wal
