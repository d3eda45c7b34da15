/*
 * Condenses the events of one write into at most one change per touched entity.
 * `publish_committed` calls `build_changes`, which feeds the events to an Accumulator and then has
 * it `finish`. The first pass notes only which keys and labels were touched and whether the entity
 * was created or deleted; the values are read afterwards, from the graph after the write or from
 * the pre-images. The graph passed in must therefore already hold the result of these events, and
 * the pre-images must date from before the deletions.
 */
#include "database/change_feed/build_changes.hpp"

#include <unordered_map>

#include "database/change_feed/change_hub.hpp"
#include "store/graph/graph.hpp"

namespace zelk::database::change_feed {

namespace {

using Event = store::MutationEvent;

// Tags the ids in order_, since node 7 and relationship 7 are different entities kept in different
// maps.
enum class Entity : std::uint8_t { Node, Relationship };

// One flag per key means the last operation wins: set x, remove x, set x leaves x at true. Nothing
// compares the value with the earlier one, so setting a key to the value it already had still
// lists it as set.
struct NodeTouch {
  std::map<std::string, bool> properties;  // key -> set (true) or removed
  std::map<std::string, bool> labels;      // label -> added (true) or removed
  bool created = false;
  bool deleted = false;
};

struct RelTouch {
  std::map<std::string, bool> properties;
  bool created = false;
  bool deleted = false;
};

// The working state of build_changes.
class Accumulator {
 public:
  // Events must come in recording order, because a later one overwrites the flag an earlier one
  // left.
  void apply(const Event& event) {
    if (const auto* e = event.get_if<Event::CreateNode>()) {
      node(e->id).created = true;
    } else if (const auto* e = event.get_if<Event::CreateRelationship>()) {
      rel(e->id).created = true;
    } else if (const auto* e = event.get_if<Event::SetNodeProperty>()) {
      node(e->node_id).properties[e->key.str()] = true;
    } else if (const auto* e = event.get_if<Event::RemoveNodeProperty>()) {
      node(e->node_id).properties[e->key.str()] = false;
    } else if (const auto* e = event.get_if<Event::AddNodeLabel>()) {
      node(e->node_id).labels[e->label] = true;
    } else if (const auto* e = event.get_if<Event::RemoveNodeLabel>()) {
      node(e->node_id).labels[e->label] = false;
    } else if (const auto* e = event.get_if<Event::SetRelationshipProperty>()) {
      rel(e->rel_id).properties[e->key.str()] = true;
    } else if (const auto* e = event.get_if<Event::RemoveRelationshipProperty>()) {
      rel(e->rel_id).properties[e->key.str()] = false;
    } else if (const auto* e = event.get_if<Event::DeleteRelationship>()) {
      rel(e->rel_id).deleted = true;
    } else if (const auto* e = event.get_if<Event::DeleteNode>()) {
      node(e->node_id).deleted = true;
    } else if (const auto* e = event.get_if<Event::DetachDeleteNode>()) {
      // Marks the node alone; relationships detached with it appear only through delete events of
      // their own.
      node(e->node_id).deleted = true;
    } else if (event.kind() == Event::Kind::Clear) {
      // The three containers are emptied together because `finish` looks up order_ entries with
      // at(), which throws for a missing id. Later events collect afresh: create 1, Clear, create
      // 2 ends as Cleared followed by the creation of 2.
      order_.clear();
      nodes_.clear();
      rels_.clear();
      cleared_ = true;
    }
    // Index and constraint events change no entity.
  }

  std::vector<Change> finish(const PreImages& pre_images, const store::InMemoryGraph& after) const {
    std::vector<Change> out;
    // Goes out first because order_ holds only touches made after the last Clear.
    if (cleared_) out.emplace_back(Cleared{});
    for (const auto& [entity, id] : order_) {
      if (entity == Entity::Node) {
        node_change(id, nodes_.at(id), pre_images, after, out);
      } else {
        rel_change(id, rels_.at(id), pre_images, after, out);
      }
    }
    return out;
  }

 private:
  // try_emplace reports `fresh` only for an unseen id, so an entity enters order_ once, at its
  // first touch. `rel` works the same way.
  NodeTouch& node(std::uint64_t id) {
    auto [it, fresh] = nodes_.try_emplace(id);
    if (fresh) order_.emplace_back(Entity::Node, id);
    return it->second;
  }
  RelTouch& rel(std::uint64_t id) {
    auto [it, fresh] = rels_.try_emplace(id);
    if (fresh) order_.emplace_back(Entity::Relationship, id);
    return it->second;
  }

  static void node_change(std::uint64_t id, const NodeTouch& touch, const PreImages& pre_images,
                          const store::InMemoryGraph& after, std::vector<Change>& out) {
    // Has to precede the plain delete test, or a node that began and ended inside the write would
    // be reported as deleted.
    if (touch.created && touch.deleted) return;
    if (touch.deleted) {
      NodeDeleted deleted{id, {}, {}};
      // Without a pre-image the deletion is still reported, with the id and empty labels and
      // properties.
      if (auto it = pre_images.nodes.find(id); it != pre_images.nodes.end()) {
        deleted.labels = it->second.labels.to_strings();
        deleted.properties = it->second.properties;
      }
      out.emplace_back(std::move(deleted));
      return;
    }
    std::optional<store::NodeRecord> record = after.node(id);
    // No delete event and no record in the graph leaves no state to report, so the node is passed
    // over.
    if (!record) return;
    if (touch.created) {
      out.emplace_back(NodeCreated{id, record->labels.to_strings(), std::move(record->properties)});
      return;
    }
    NodeUpdated updated;
    updated.id = id;
    updated.labels = record->labels.to_strings();
    updated.properties = std::move(record->properties);
    // The fields above show the final state, these lists how it was reached. A key set and then
    // removed appears only among the removed.
    std::tie(updated.properties_set, updated.properties_removed) = split_ops(touch.properties);
    std::tie(updated.labels_added, updated.labels_removed) = split_ops(touch.labels);
    out.emplace_back(std::move(updated));
  }

  static void rel_change(std::uint64_t id, const RelTouch& touch, const PreImages& pre_images,
                         const store::InMemoryGraph& after, std::vector<Change>& out) {
    if (touch.created && touch.deleted) return;
    if (touch.deleted) {
      auto it = pre_images.relationships.find(id);
      // Unlike a node, a relationship without a pre-image is dropped, as its endpoints and type
      // would be unknown.
      if (it == pre_images.relationships.end()) return;
      const store::RelationshipRecord& r = it->second;
      out.emplace_back(RelationshipDeleted{id, r.src, r.dst, r.rel_type.str(), r.properties});
      return;
    }
    std::optional<store::RelRef> ref = after.rel_at(id);
    if (!ref) return;
    // A local record, so its properties can be moved into the change below.
    store::RelationshipRecord r = ref->to_record();
    if (touch.created) {
      out.emplace_back(RelationshipCreated{id, r.src, r.dst, r.rel_type.str(), std::move(r.properties)});
      return;
    }
    RelationshipUpdated updated;
    updated.id = id;
    updated.src = r.src;
    updated.dst = r.dst;
    updated.rel_type = r.rel_type.str();
    updated.properties = std::move(r.properties);
    std::tie(updated.properties_set, updated.properties_removed) = split_ops(touch.properties);
    out.emplace_back(std::move(updated));
  }

  // The hash maps keep no order, so first-touch order lives here. Each entry has its touch record
  // in the map its tag names.
  std::vector<std::pair<Entity, std::uint64_t>> order_;
  std::unordered_map<std::uint64_t, NodeTouch> nodes_;
  std::unordered_map<std::uint64_t, RelTouch> rels_;
  // Not reset once set, so several Clears in one write give a single Cleared.
  bool cleared_ = false;
};

}  // namespace

// Walking the map in key order leaves both lists sorted without a sort: {a: true, b: false, c:
// true} gives [a, c] and [b].
std::pair<std::vector<std::string>, std::vector<std::string>> split_ops(const std::map<std::string, bool>& ops) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (const auto& [key, set] : ops) (set ? out.first : out.second).push_back(key);
  return out;
}

std::vector<Change> build_changes(std::span<const store::MutationEvent> events,
                                  const PreImages& pre_images, const store::InMemoryGraph& after) {
  Accumulator accumulator;
  for (const Event& event : events) accumulator.apply(event);
  return accumulator.finish(pre_images, after);
}

void publish_committed(ChangeHub& hub, std::optional<std::uint64_t> sequence,
                       std::span<const store::MutationEvent> events, const PreImages& pre_images,
                       const store::InMemoryGraph& after) {
  // Events that yield no change, such as schema events alone, pass this test; the hub then ignores
  // the empty list and uses up no sequence number.
  if (events.empty()) return;
  hub.publish(sequence, build_changes(events, pre_images, after));
}

}  // namespace zelk::database::change_feed
