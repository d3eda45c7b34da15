#include "wal/replay/replay_into.hpp"

#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "store/intern.hpp"

namespace zelk::wal {

namespace {

using store::MutationEvent;

class Replayer {
 public:
  Replayer(store::InMemoryGraph& graph, std::size_t index) : g_(graph), index_(index) {}

  std::expected<void, ReplayError> apply(MutationEvent& event) {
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
    if (g_.node_blob(e.id) != nullptr) {
      return fail("node id " + std::to_string(e.id) + " already exists");
    }
    if (auto r = g_.ensure_node_slot_checked(e.id); !r) return fail(r.error());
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
    if (g_.node_blob(e.src) == nullptr) {
      return fail("relationship " + id + " references missing source node " +
                  std::to_string(e.src));
    }
    if (g_.node_blob(e.dst) == nullptr) {
      return fail("relationship " + id + " references missing target node " +
                  std::to_string(e.dst));
    }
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

void Replay::committed_event(MutationEvent&& event) {
  if (failure_) return;
  if (gather_property_change(event)) return;
  flush_properties();
  if (failure_) return;
  // The event is released as soon as it is applied.
  MutationEvent taken = std::move(event);
  if (auto r = Replayer(graph_, next_index_).apply(taken); !r) {
    failure_ = std::move(r.error());
    return;
  }
  ++next_index_;
}

bool Replay::gather_property_change(MutationEvent& event) {
  using Change = store::InMemoryGraph::PropertyChange;
  bool relationship = false;
  std::uint64_t id = 0;
  std::optional<Change> change;
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, MutationEvent::SetNodeProperty>) {
          id = e.node_id;
          change = Change{e.key, std::move(e.value)};
        } else if constexpr (std::is_same_v<E, MutationEvent::RemoveNodeProperty>) {
          id = e.node_id;
          change = Change{e.key, std::nullopt};
        } else if constexpr (std::is_same_v<E, MutationEvent::SetRelationshipProperty>) {
          relationship = true;
          id = e.rel_id;
          change = Change{e.key, std::move(e.value)};
        } else if constexpr (std::is_same_v<E, MutationEvent::RemoveRelationshipProperty>) {
          relationship = true;
          id = e.rel_id;
          change = Change{e.key, std::nullopt};
        }
      },
      event.storage());
  if (!change) return false;
  if (!run_.empty() && (relationship != run_relationship_ || id != run_id_)) {
    flush_properties();
    if (failure_) return true;
  }
  if (run_.empty()) {
    run_relationship_ = relationship;
    run_id_ = id;
    run_first_index_ = next_index_;
  }
  run_sets_.push_back(change->value.has_value());
  run_.push_back(std::move(*change));
  ++next_index_;
  return true;
}

void Replay::flush_properties() {
  if (run_.empty() || failure_) return;
  // A removal of a key the record lacks fails replay, as it fails one by
  // one: the run stops there.
  const auto done = run_relationship_ ? graph_.change_relationship_properties(run_id_, run_, true)
                                      : graph_.change_node_properties(run_id_, run_, true);
  const auto fail_at = [&](std::size_t at, const std::string& inner) {
    failure_ = ReplayError{run_first_index_ + at,
                           "WAL replay failed at event " + std::to_string(run_first_index_ + at) + ": " + inner};
  };
  const std::string entity = run_relationship_ ? "relationship " : "node ";
  const auto missing = [&](std::size_t at) {
    fail_at(at, "missing " + entity + std::to_string(run_id_) +
                    (run_sets_[at] ? " for property set" : " for property removal"));
  };
  if (!done.found) {
    missing(0);
  } else if (done.refused) {
    fail_at(done.taken, done.refused->message);
  } else if (done.taken < run_.size()) {
    missing(done.taken);
  }
  run_.clear();
  run_sets_.clear();
}

void Replay::apply(std::vector<MutationEvent> events) {
  for (MutationEvent& slot : events) {
    if (failure_) return;
    committed_event(std::move(slot));
  }
  flush_properties();
}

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
