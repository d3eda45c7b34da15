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
//
// Replay is also taken transaction by transaction while the log is being
// recovered (Replay, a CommitSink), so that the events of the whole log are
// never held at once; the index of an event then counts on across
// transactions, as in one list of them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "store/graph/graph.hpp"
#include "store/mutation.hpp"
#include "wal/log/recovery.hpp"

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

// Applies committed transactions to a graph as recovery reads their commits.
// After the first failure the later transactions are dropped unapplied, and
// result() reports that failure.
class Replay final : public CommitSink {
 public:
  explicit Replay(store::InMemoryGraph& graph) noexcept : graph_(graph) {}

  // Applies one event (dropped unapplied after a failure). A run of
  // property sets and removals on one record, or of label additions or of
  // label removals on one node, is gathered and applied together when the
  // run ends, so the record is rewritten once for the run (the state and
  // the failures are those of applying the events one by one).
  void committed_event(store::MutationEvent&& event) override;
  // Applies the run gathered at the end of a transaction.
  void committed_end() override { flush_run(); }
  // Each event is released as soon as it is applied; `events` is consumed,
  // also on failure.
  void apply(std::vector<store::MutationEvent> events);
  // The first failure, or success when every event was applied.
  std::expected<void, ReplayError> result() const;

 private:
  enum class RunKind { None, NodeProperties, RelationshipProperties, AddLabels, RemoveLabels };
  // Whether the event joined the run of changes to one record.
  bool gather(store::MutationEvent& event);
  void flush_run();

  store::InMemoryGraph& graph_;
  std::size_t next_index_ = 0;
  std::optional<ReplayError> failure_;
  // The run of changes to one record not applied yet: the record, the
  // index of the first event, and the property changes (with whether each
  // is a set) or the labels.
  RunKind run_kind_ = RunKind::None;
  std::uint64_t run_id_ = 0;
  std::size_t run_first_index_ = 0;
  std::vector<store::InMemoryGraph::PropertyChange> run_properties_;
  std::vector<bool> run_sets_;
  std::vector<std::string> run_labels_;
};

// Applies `events` (consumed, also on failure) to `graph`.
std::expected<void, ReplayError> replay_into(store::InMemoryGraph& graph,
                                             std::vector<store::MutationEvent> events);

}  // namespace zelk::wal
