/*
 * Takes committed log events in order and carries them into the graph by one of two routes.
 * Property and label changes are parked as a run and reach the store in one bulk call; other
 * events first push out the parked run and then go, one at a time, through a visitor with one
 * handler per event type. A running index numbers the events on both routes, so an error names the
 * same position whichever route found it. The first error is latched and makes later events
 * no-ops. A parked run has to be flushed before the result is read, since its failures surface
 * only then.
 */
#include "wal/replay/replay_into.hpp"

#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "store/intern.hpp"

namespace zelk::wal {

namespace {

using store::MutationEvent;

// Lives for a single event: the index is used only to word and tag errors, while the graph is
// changed through the reference. std::visit needs an overload of on() for each alternative of the
// event, so a new event type needs a handler here.
class Replayer {
 public:
  Replayer(store::InMemoryGraph& graph, std::size_t index) : g_(graph), index_(index) {}

  std::expected<void, ReplayError> apply(MutationEvent& event) {
    // The event is visited as a mutable reference so that handlers can move properties, values and
    // requests out of it. After a call, successful or not, its contents must not be used again.
    return std::visit([this](auto& e) { return on(e); }, event.storage());
  }

 private:
  using Result = std::expected<void, ReplayError>;

  Result fail(const std::string& inner) const {
    return std::unexpected(ReplayError{
        index_, "WAL replay failed at event " + std::to_string(index_) + ": " + inner});
  }
  Result missing(const char* entity, std::uint64_t id, const char* what) const {
    return fail(std::string("missing ") + entity + " " + std::to_string(id) + " for " + what);
  }
  bool recorder_installed() const { return g_.mutation_recorder() != nullptr; }

  Result on(MutationEvent::CreateNode& e) {
    if (recorder_installed()) {
      return fail("cannot replay node creation while a mutation recorder is installed");
    }
    // Refused before anything is changed, so an occupied id keeps the record it has.
    if (g_.node_blob(e.id) != nullptr) {
      return fail("node id " + std::to_string(e.id) + " already exists");
    }
    // This step can fail, so it comes before the id counter and the record are touched.
    if (auto r = g_.ensure_node_slot_checked(e.id); !r) return fail(r.error());
    // The counter is only ever raised: replaying id 7 moves a counter of 3 to 8, but leaves a
    // counter of 10 alone.
    if (g_.next_node_id() <= e.id) g_.raise_next_node_id(e.id + 1);
    store::NodeRecord record{e.id, store::InMemoryGraph::normalize_labels(e.labels),
                             std::move(e.properties)};
    g_.put_node_at_slot(e.id, record);
    g_.on_node_created(record);
    return {};
  }

  Result on(MutationEvent::CreateRelationship& e) {
    if (recorder_installed()) {
      return fail("cannot replay relationship creation while a mutation recorder is installed");
    }
    const std::string id = std::to_string(e.id);
    if (g_.rel_blob(e.id) != nullptr) return fail("relationship id " + id + " already exists");
    // Both endpoints must already be in the graph, so the events creating them have to come
    // earlier. A self-loop passes both checks with the same node.
    if (g_.node_blob(e.src) == nullptr) {
      return fail("relationship " + id + " references missing source node " +
                  std::to_string(e.src));
    }
    if (g_.node_blob(e.dst) == nullptr) {
      return fail("relationship " + id + " references missing target node " +
                  std::to_string(e.dst));
    }
    // The view points into e.rel_type, which therefore must stay unmoved until the type is
    // interned below. A type made only of white space trims to empty and is refused.
    const std::string_view type = store::trim_unicode_white_space(e.rel_type);
    if (type.empty()) return fail("relationship " + id + " has an empty type");
    if (auto r = g_.ensure_rel_slot_checked(e.id); !r) return fail(r.error());
    if (auto r = g_.bump_next_rel_id_past(e.id); !r) return fail(r.error());
    store::RelationshipRecord record{e.id, e.src, e.dst, store::intern(type),
                                     std::move(e.properties)};
    g_.put_rel_at_slot(e.id, record);
    g_.on_relationship_created(record);
    return {};
  }

  Result on(MutationEvent::SetNodeProperty& e) {
    // The write refuses a value it cannot store (an error) apart from a
    // missing record (false).
    auto set = g_.set_node_property(e.node_id, e.key.str(), std::move(e.value));
    if (!set) return fail(set.error().message);
    if (!*set) return missing("node", e.node_id, "property set");
    return {};
  }
  Result on(MutationEvent::RemoveNodeProperty& e) {
    if (!g_.remove_node_property(e.node_id, e.key.view())) {
      return missing("node", e.node_id, "property removal");
    }
    return {};
  }
  Result on(MutationEvent::AddNodeLabel& e) {
    if (!g_.add_node_label(e.node_id, e.label)) return missing("node", e.node_id, "label add");
    return {};
  }
  Result on(MutationEvent::RemoveNodeLabel& e) {
    if (!g_.remove_node_label(e.node_id, e.label)) {
      return missing("node", e.node_id, "label removal");
    }
    return {};
  }
  Result on(MutationEvent::SetRelationshipProperty& e) {
    // The write refuses a value it cannot store (an error) apart from a
    // missing record (false).
    auto set = g_.set_relationship_property(e.rel_id, e.key.str(), std::move(e.value));
    if (!set) return fail(set.error().message);
    if (!*set) return missing("relationship", e.rel_id, "property set");
    return {};
  }
  Result on(MutationEvent::RemoveRelationshipProperty& e) {
    if (!g_.remove_relationship_property(e.rel_id, e.key.view())) {
      return missing("relationship", e.rel_id, "property removal");
    }
    return {};
  }
  Result on(MutationEvent::DeleteRelationship& e) {
    if (!g_.delete_relationship(e.rel_id)) return missing("relationship", e.rel_id, "delete");
    return {};
  }
  Result on(MutationEvent::DeleteNode& e) {
    // A single false covers both an absent node and one that still has relationships, hence the
    // message naming both.
    if (!g_.delete_node(e.node_id)) {
      return fail("missing or attached node " + std::to_string(e.node_id) + " for delete");
    }
    return {};
  }
  Result on(MutationEvent::DetachDeleteNode& e) {
    // The log holds the relationship and node deletions recorded before
    // this event, so the node is normally gone already.
    g_.detach_delete_node(e.node_id);
    return {};
  }
  Result on(MutationEvent::Clear&) {
    g_.clear();
    return {};
  }
  Result on(MutationEvent::CreateIndex& e) {
    if (recorder_installed()) {
      return fail("cannot replay create_index while a mutation recorder is installed");
    }
    auto r = g_.register_index_with_recording(std::move(e.request), e.if_not_exists, true);
    if (!r) return fail(r.error().display());
    return {};
  }
  Result on(MutationEvent::DropIndex& e) {
    if (recorder_installed()) {
      return fail("cannot replay drop_index while a mutation recorder is installed");
    }
    auto r = g_.drop_named_index_inner(e.name, e.if_exists, true);
    if (!r) return fail(r.error().display());
    return {};
  }
  Result on(MutationEvent::CreateConstraint& e) {
    if (recorder_installed()) {
      return fail("cannot replay create_constraint while a mutation recorder is installed");
    }
    auto r = g_.register_constraint(std::move(e.request), e.if_not_exists);
    if (!r) return fail(r.error().display());
    return {};
  }
  Result on(MutationEvent::DropConstraint& e) {
    if (recorder_installed()) {
      return fail("cannot replay drop_constraint while a mutation recorder is installed");
    }
    auto r = g_.drop_named_constraint(e.name, e.if_exists);
    if (!r) return fail(r.error().display());
    return {};
  }

  store::InMemoryGraph& g_;
  std::size_t index_;
};

}  // namespace

// The index advances only once an event is applied or parked, so at a failure here it still names
// the failing event.
void Replay::committed_event(MutationEvent&& event) {
  if (failure_) return;
  if (gather(event)) return;
  // The parked run is older than this event and must land first: a property set on node 5 followed
  // by the deletion of node 5 would otherwise find no node.
  flush_run();
  if (failure_) return;
  // The event is released as soon as it is applied.
  MutationEvent taken = std::move(event);
  if (auto r = Replayer(graph_, next_index_).apply(taken); !r) {
    failure_ = std::move(r.error());
    return;
  }
  ++next_index_;
}

// Moves the value or label out of an event it takes; an event of another type is left intact for
// the caller to apply. True means the caller is done with the event, which includes the case where
// flushing the previous run failed and the event is dropped.
bool Replay::gather(MutationEvent& event) {
  using Change = store::InMemoryGraph::PropertyChange;
  RunKind kind = RunKind::None;
  std::uint64_t id = 0;
  std::optional<Change> change;
  std::optional<std::string> label;
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, MutationEvent::SetNodeProperty>) {
          kind = RunKind::NodeProperties;
          id = e.node_id;
          change = Change{e.key, std::move(e.value)};
        } else if constexpr (std::is_same_v<E, MutationEvent::RemoveNodeProperty>) {
          // Removals share the kind of sets, so set, remove, set on one key stays a single run in
          // its original order. An empty value marks the removal.
          kind = RunKind::NodeProperties;
          id = e.node_id;
          change = Change{e.key, std::nullopt};
        } else if constexpr (std::is_same_v<E, MutationEvent::SetRelationshipProperty>) {
          kind = RunKind::RelationshipProperties;
          id = e.rel_id;
          change = Change{e.key, std::move(e.value)};
        } else if constexpr (std::is_same_v<E, MutationEvent::RemoveRelationshipProperty>) {
          kind = RunKind::RelationshipProperties;
          id = e.rel_id;
          change = Change{e.key, std::nullopt};
        } else if constexpr (std::is_same_v<E, MutationEvent::AddNodeLabel>) {
          kind = RunKind::AddLabels;
          id = e.node_id;
          label = std::move(e.label);
        } else if constexpr (std::is_same_v<E, MutationEvent::RemoveNodeLabel>) {
          // Additions and removals are separate kinds, so adding and then removing the same label
          // makes two runs applied in that order.
          kind = RunKind::RemoveLabels;
          id = e.node_id;
          label = std::move(e.label);
        }
      },
      event.storage());
  if (kind == RunKind::None) return false;
  // The id alone can't tell runs apart, because node 5 and relationship 5 may both exist; the kind
  // is compared too.
  if (run_kind_ != RunKind::None && (kind != run_kind_ || id != run_id_)) {
    flush_run();
    if (failure_) return true;
  }
  if (run_kind_ == RunKind::None) {
    run_kind_ = kind;
    run_id_ = id;
    run_first_index_ = next_index_;
  }
  if (change) {
    // Kept position for position with run_properties_, so that a failure can be worded as a set or
    // a removal.
    run_sets_.push_back(change->value.has_value());
    run_properties_.push_back(std::move(*change));
  } else {
    run_labels_.push_back(std::move(*label));
  }
  // Counts the event when it is parked, before the store has seen it; flush_run works back from
  // run_first_index_ instead.
  ++next_index_;
  return true;
}

// Hands the whole run to the store and turns the number of changes it took into the index of the
// first one it didn't. With a run starting at event 10, three changes and two taken, the failure
// is at 10 + 2 = 12.
void Replay::flush_run() {
  if (run_kind_ == RunKind::None) return;
  // Closes the run up front, so the next gathered event starts a new one with its own id and first
  // index.
  const RunKind kind = std::exchange(run_kind_, RunKind::None);
  const bool labels = kind == RunKind::AddLabels || kind == RunKind::RemoveLabels;
  const std::size_t size = labels ? run_labels_.size() : run_properties_.size();
  const auto fail_at = [&](std::size_t at, const std::string& inner) {
    failure_ = ReplayError{run_first_index_ + at,
                           "WAL replay failed at event " + std::to_string(run_first_index_ + at) + ": " + inner};
  };
  const auto missing = [&](std::size_t at, const char* what) {
    const char* entity = kind == RunKind::RelationshipProperties ? "relationship " : "node ";
    fail_at(at, std::string("missing ") + entity + std::to_string(run_id_) + " for " + what);
  };
  // Each event the store would refuse fails replay, as it fails one by
  // one: the run stops there.
  if (labels) {
    // These views borrow from run_labels_, which must not change until the store call returns.
    const std::vector<std::string_view> names(run_labels_.begin(), run_labels_.end());
    const auto done = kind == RunKind::AddLabels ? graph_.add_node_labels(run_id_, names, true)
                                                 : graph_.remove_node_labels(run_id_, names, true);
    if (done.taken < size) missing(done.taken, kind == RunKind::AddLabels ? "label add" : "label removal");
  } else {
    const auto done = kind == RunKind::RelationshipProperties
                          ? graph_.change_relationship_properties(run_id_, run_properties_, true)
                          : graph_.change_node_properties(run_id_, run_properties_, true);
    const auto what = [&](std::size_t at) { return run_sets_[at] ? "property set" : "property removal"; };
    // Without the record no change could apply, so the run's first event is blamed. A refusal is
    // tested before the plain shortfall because it carries the store's own message, which would
    // otherwise be reported as a missing record.
    if (!done.found) {
      missing(0, what(0));
    } else if (done.refused) {
      fail_at(done.taken, done.refused->message);
    } else if (done.taken < size) {
      missing(done.taken, what(done.taken));
    }
  }
  // Emptied after a failure as well, so no stale change can join a later run.
  run_properties_.clear();
  run_sets_.clear();
  run_labels_.clear();
}

void Replay::apply(std::vector<MutationEvent> events) {
  for (MutationEvent& slot : events) {
    if (failure_) return;
    committed_event(std::move(slot));
  }
  // A list may end in the middle of a run, for example on a property set, with no later event to
  // push it out. The early return above leaves nothing parked, as a failure is only recorded once
  // the run has been flushed.
  flush_run();
}

// Copies the failure, so it can be asked repeatedly. A run still parked isn't reflected here.
std::expected<void, ReplayError> Replay::result() const {
  if (failure_) return std::unexpected(*failure_);
  return {};
}

std::expected<void, ReplayError> replay_into(store::InMemoryGraph& graph,
                                             std::vector<MutationEvent> events) {
  Replay replay(graph);
  replay.apply(std::move(events));
  return replay.result();
}

}  // namespace zelk::wal
