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
  // The event is released as soon as it is applied.
  MutationEvent taken = std::move(event);
  if (auto r = Replayer(graph_, next_index_).apply(taken); !r) {
    failure_ = std::move(r.error());
    return;
  }
  ++next_index_;
}

void Replay::apply(std::vector<MutationEvent> events) {
  for (MutationEvent& slot : events) {
    if (failure_) return;
    committed_event(std::move(slot));
  }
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
