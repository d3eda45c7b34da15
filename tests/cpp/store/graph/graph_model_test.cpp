// Randomized check of the graph against a plain reference model: every
// mutator's answer, every read, the statistics against a recount, copies
// taken along the way still reading as they did, and the recorded events
// rebuilding the same graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "store/graph/graph_test_util.hpp"

namespace zelk::store {
namespace {

using testing::dump;
using testing::RecordingRecorder;

// Labels keep the order in which they were added, because check_against compares them as a
// sequence. Properties sit in a sorted map, so their order depends on the key text alone.
struct RefNode {
  std::vector<std::string> labels;
  std::map<std::string, PropertyValue> props;
};
struct RefRel {
  std::uint64_t src = 0;
  std::uint64_t dst = 0;
  std::string type;
  std::map<std::string, PropertyValue> props;
};
// Ids come from counters that only rise until a clear, so walking these maps by key also walks
// nodes and relationships in creation order. Several checks below rely on that.
struct RefGraph {
  std::map<std::uint64_t, RefNode> nodes;
  std::map<std::uint64_t, RefRel> rels;
  // The id the next creation must get. Deletions leave it alone, so the id of a deleted node is
  // not handed out again.
  std::uint64_t next_node = 0;
  std::uint64_t next_rel = 0;
  // The id lists per label and per type, kept as the store specifies them:
  // appended at the end, removed by moving the last id into the first
  // position holding the id.
  std::map<std::string, std::vector<std::uint64_t>> label_lists;
  std::map<std::string, std::vector<std::uint64_t>> type_lists;

  static void list_add(std::map<std::string, std::vector<std::uint64_t>>& lists,
                       const std::string& name, std::uint64_t id) {
    lists[name].push_back(id);
  }
  // The id must be in the named list: at() throws for an unknown name, and a failed find would
  // make the write go to end(). Removing 5 from 3, 5, 7, 9 gives 3, 9, 7.
  static void list_remove(std::map<std::string, std::vector<std::uint64_t>>& lists,
                          const std::string& name, std::uint64_t id) {
    auto& list = lists.at(name);
    auto it = std::find(list.begin(), list.end(), id);
    *it = list.back();
    list.pop_back();
    // Dropping an emptied list keeps the number of entries equal to the number of names in use,
    // which check_against compares with the graph's own map.
    if (list.empty()) lists.erase(name);
  }
  // The list goes first because the type is read from the record that the erase destroys.
  void delete_rel(std::uint64_t id) {
    list_remove(type_lists, rels.at(id).type, id);
    rels.erase(id);
  }
  // Looks at labels only. Callers must make sure that no relationship still refers to the node,
  // either through attached() or by deleting its relationships beforehand.
  void delete_node(std::uint64_t id) {
    for (const std::string& l : nodes.at(id).labels) list_remove(label_lists, l, id);
    nodes.erase(id);
  }

  bool attached(std::uint64_t n) const {
    return std::any_of(rels.begin(), rels.end(),
                       [&](const auto& r) { return r.second.src == n || r.second.dst == n; });
  }
};

// Properties are compared as text because value() also produces NaN, which as a double is unequal
// to itself.
std::string text_of(const std::map<std::string, PropertyValue>& props) {
  std::string out;
  for (const auto& [k, v] : props) out += k + ":" + v.debug() + ",";
  return out;
}
// Walks the map in its own order, so matching the other overload also requires PropertyMap to
// iterate by key text.
std::string text_of(const PropertyMap& props) {
  std::string out;
  for (const auto& [k, v] : props) out += k.str() + ":" + v.debug() + ",";
  return out;
}

// Compares every read of the graph with the model.
void check_against(const InMemoryGraph& g, const RefGraph& ref) {
  // The ASSERT macros return from the enclosing function on failure, so this helper has to return
  // void.
  ASSERT_EQ(g.node_count(), ref.nodes.size());
  ASSERT_EQ(g.relationship_count(), ref.rels.size());
  ASSERT_EQ(g.next_node_id(), ref.next_node);
  ASSERT_EQ(g.next_relationship_id(), ref.next_rel);
  std::vector<std::uint64_t> node_ids;
  // A recount taken from the nodes' own labels, independent of label_lists. Its ids are ascending,
  // while label_lists holds them in swap-remove order.
  std::map<std::string, std::vector<std::uint64_t>> by_label;
  for (const auto& [id, n] : ref.nodes) {
    node_ids.push_back(id);
    std::optional<NodeRecord> got = g.node(id);
    ASSERT_TRUE(got) << id;
    ASSERT_EQ(got->labels.to_strings(), n.labels) << id;
    ASSERT_EQ(text_of(got->properties), text_of(n.props)) << id;
    for (const std::string& l : n.labels) by_label[l].push_back(id);

    // Expansion: outgoing in creation order, then incoming without loops.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
    // Two passes give the required order and list a loop once. With relationships 0: 1 to 2, 1: 2
    // to 1 and 2: 1 to 1, node 1 expects (0, 2), (2, 1), (1, 2).
    for (const auto& [rid, r] : ref.rels) {
      if (r.src == id) expected.emplace_back(rid, r.dst);
    }
    for (const auto& [rid, r] : ref.rels) {
      if (r.dst == id && r.src != id) expected.emplace_back(rid, r.src);
    }
    ASSERT_EQ(g.expand_ids(id, Direction::Undirected, {}), expected) << id;
  }
  ASSERT_EQ(g.all_node_ids(), node_ids);
  std::vector<std::uint64_t> rel_ids;
  std::map<std::string, std::uint64_t> by_type;
  for (const auto& [id, r] : ref.rels) {
    rel_ids.push_back(id);
    auto got = g.rel_at(id);
    ASSERT_TRUE(got) << id;
    RelationshipRecord rec = got->to_record();
    ASSERT_EQ(rec.src, r.src);
    ASSERT_EQ(rec.dst, r.dst);
    ASSERT_EQ(rec.rel_type.str(), r.type);
    ASSERT_EQ(text_of(rec.properties), text_of(r.props));
    ++by_type[r.type];
  }
  ASSERT_EQ(g.all_rel_ids(), rel_ids);
  // Equal sizes together with a successful lookup of each model type rule out leftover types in
  // the graph.
  ASSERT_EQ(g.relationships_by_type().size(), ref.type_lists.size());
  for (const auto& [type, ids] : ref.type_lists) {
    ASSERT_EQ(g.relationships_by_type().at(type).to_vec(), ids) << type;
  }

  ASSERT_TRUE(g.id_list_positions_hold());
  // Label scans list each carrier once, in list order.
  ASSERT_EQ(g.nodes_by_label().size(), by_label.size());
  for (const auto& [label, ids] : by_label) {
    std::uint64_t cursor = 0;
    std::vector<std::uint64_t> scanned;
    // The loop body is empty because each call moves the cursor and appends to scanned, until it
    // returns false.
    while (g.scan_node_ids(label, cursor, scanned)) {
    }
    ASSERT_EQ(scanned, ref.label_lists.at(label)) << label;
    // The first comparison fixes the list order. Sorting then allows a second one against the
    // recount, which would also expose a model list that had drifted from the model's nodes.
    std::sort(scanned.begin(), scanned.end());
    ASSERT_EQ(scanned, ids) << label;
  }
  std::vector<std::uint64_t> scanned;
  std::uint64_t cursor = 0;
  while (g.scan_node_ids(std::nullopt, cursor, scanned)) {
  }
  ASSERT_EQ(scanned, node_ids);

  // Statistics equal a recount: counts from the model, distinct-value
  // estimates from sketches rebuilt from the live records.
  GraphStats stats = g.graph_stats();
  ASSERT_EQ(stats.node_count, ref.nodes.size());
  ASSERT_EQ(stats.relationship_count, ref.rels.size());
  // The transparent comparator is part of the map's type, so it has to match for the equality
  // check to compile. by_type is rebuilt below for the same reason.
  std::map<std::string, std::uint64_t, std::less<>> label_counts;
  for (const auto& [label, ids] : by_label) label_counts[label] = ids.size();
  ASSERT_EQ(stats.label_counts, label_counts);
  ASSERT_EQ(stats.type_counts, (std::map<std::string, std::uint64_t, std::less<>>(by_type.begin(), by_type.end())));
  DistinctBuilder nodes;
  DistinctBuilder rels;
  for (auto [id, node] : g.iter_nodes()) {
    NodeRecord r = node.to_record();
    // A node's properties count once under each of its labels, so a node with labels A and B feeds
    // both, and one without labels adds nothing.
    for (Name l : r.labels) nodes.add_all(l, r.properties);
  }
  for (auto [id, rel] : g.iter_rels()) {
    RelationshipRecord r = rel.to_record();
    rels.add_all(r.rel_type, r.properties);
  }
  ASSERT_EQ(stats.node_distinct_values.all(), *nodes.finish().distinct_values());
  ASSERT_EQ(stats.relationship_distinct_values.all(), *rels.finish().distinct_values());
}

// All randomness comes from one seeded engine, so adding, removing or reordering a draw changes
// every later step. The standard leaves the distribution's algorithm open, so another library may
// give another sequence.
class Driver {
 public:
  explicit Driver(std::uint64_t seed) : rng_(seed) {}

  // Returns 0 to n - 1. n must be at least 1, since n - 1 would wrap around for zero.
  std::uint64_t pick(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }

  std::string label() {
    // Several entries differ only in outer white space: " A" trims to "A" and "B " to "B", so one
    // creation can name the same label twice.
    static const char* kLabels[] = {"A", "B", "C", " A", "B ", "", "\u00a0C", "Long label"};
    return kLabels[pick(std::size(kLabels))];
  }
  std::string type() {
    // "  " trims to nothing, so a relationship with this type must be refused.
    static const char* kTypes[] = {"T", "U", " T ", "V", "  "};
    return kTypes[pick(std::size(kTypes))];
  }
  std::string key() {
    static const char* kKeys[] = {"k", "name", "w", "z"};
    return kKeys[pick(std::size(kKeys))];
  }
  PropertyValue value() {
    // Integers and doubles overlap in number, as with 1 and 1.0. The default-constructed value in
    // case 7 is modelled as a stored entry, not as removal of the key.
    switch (pick(9)) {
      case 0:
        return PropertyValue(static_cast<std::int64_t>(pick(4)));
      case 1:
        return PropertyValue(static_cast<double>(pick(3)));
      case 2:
        return PropertyValue(-0.0);
      case 3:
        return PropertyValue(std::numeric_limits<double>::quiet_NaN());
      case 4:
        return PropertyValue(std::string(1, static_cast<char>('a' + pick(3))));
      case 5:
        return PropertyValue(PropertyValue::List{static_cast<std::int64_t>(pick(2)), "x"});
      case 6:
        return PropertyValue(true);
      case 7:
        return PropertyValue();
      default:
        return PropertyValue(std::string(40, 'q'));
    }
  }
  // Reaches past the ids in use: with next_node at 5 it gives 0 to 6, where 5 and 6 do not exist
  // yet. Deleted ids can come up too. The 2 also keeps the range non-empty at the start.
  std::uint64_t node_id(const RefGraph& ref) { return pick(ref.next_node + 2); }
  std::uint64_t rel_id(const RefGraph& ref) { return pick(ref.next_rel + 2); }

 private:
  std::mt19937_64 rng_;
};

std::string trimmed(const std::string& s) { return std::string(trim_unicode_white_space(s)); }

// Applies recorded events through the mutators, as a log replay would.
void replay(InMemoryGraph& g, const std::vector<MutationEvent>& events) {
  for (const MutationEvent& e : events) {
    const auto& v = e.storage();
    if (auto* c = std::get_if<MutationEvent::CreateNode>(&v)) {
      // Ids match only if g starts empty and the events arrive in their recorded order, since each
      // creation takes the next counter value.
      ASSERT_EQ(g.try_create_node(c->labels, c->properties)->id, c->id);
    } else if (auto* c = std::get_if<MutationEvent::CreateRelationship>(&v)) {
      ASSERT_EQ(g.create_relationship(c->src, c->dst, c->rel_type, c->properties)->id, c->id);
    } else if (auto* c = std::get_if<MutationEvent::SetNodeProperty>(&v)) {
      ASSERT_EQ(g.set_node_property(c->node_id, c->key.str(), c->value), true);
    } else if (auto* c = std::get_if<MutationEvent::RemoveNodeProperty>(&v)) {
      ASSERT_TRUE(g.remove_node_property(c->node_id, c->key.view()));
    } else if (auto* c = std::get_if<MutationEvent::AddNodeLabel>(&v)) {
      ASSERT_TRUE(g.add_node_label(c->node_id, c->label));
    } else if (auto* c = std::get_if<MutationEvent::RemoveNodeLabel>(&v)) {
      ASSERT_TRUE(g.remove_node_label(c->node_id, c->label));
    } else if (auto* c = std::get_if<MutationEvent::SetRelationshipProperty>(&v)) {
      ASSERT_EQ(g.set_relationship_property(c->rel_id, c->key.str(), c->value), true);
    } else if (auto* c = std::get_if<MutationEvent::RemoveRelationshipProperty>(&v)) {
      ASSERT_TRUE(g.remove_relationship_property(c->rel_id, c->key.view()));
    } else if (auto* c = std::get_if<MutationEvent::DeleteRelationship>(&v)) {
      ASSERT_TRUE(g.delete_relationship(c->rel_id));
    } else if (auto* c = std::get_if<MutationEvent::DeleteNode>(&v)) {
      // A node that still has relationships cannot be deleted this way, so their deletion events
      // must come before this one.
      ASSERT_TRUE(g.delete_node(c->node_id));
    } else if (std::get_if<MutationEvent::DetachDeleteNode>(&v)) {
      // Its relationship and node deletions came as events of their own.
    } else if (std::get_if<MutationEvent::Clear>(&v)) {
      // Clearing also restarts the ids at zero, which the creation events recorded afterwards
      // expect.
      g.clear();
    } else {
      FAIL() << "unexpected event " << kind_name(e.kind());
    }
  }
}

TEST(GraphModel, RandomMutationsAgainstReference) {
  Driver d(20240611);
  InMemoryGraph g;
  auto recorder = std::make_shared<RecordingRecorder>();
  // Attached before the first mutation, so that the events alone are enough to rebuild the graph
  // at the end.
  g.set_mutation_recorder(recorder);
  RefGraph ref;
  struct Copy {
    InMemoryGraph graph;
    RefGraph ref;
    std::string dump;
  };
  std::vector<Copy> copies;

  for (int step = 0; step < 6000; ++step) {
    SCOPED_TRACE(step);
    // The thresholds below split 0 to 99 into weights: 18 in 100 steps create a node, 22 try a
    // relationship, and so on down to 1 for a possible clear.
    const std::uint64_t op = d.pick(100);
    if (op < 18) {
      std::vector<std::string> labels;
      for (std::uint64_t i = d.pick(4); i > 0; --i) labels.push_back(d.label());
      std::map<std::string, PropertyValue> pm;
      PropertyMap props;
      for (std::uint64_t i = d.pick(4); i > 0; --i) {
        std::string k = d.key();
        PropertyValue v = d.value();
        // A key drawn twice must end with its last value in both maps. pm is kept separately
        // because props is moved into the call.
        pm[k] = v;
        props.insert(intern(k), v);
      }
      auto got = g.try_create_node(labels, std::move(props));
      ASSERT_TRUE(got);
      ASSERT_EQ(got->id, ref.next_node);
      RefNode n;
      for (const std::string& l : labels) {
        std::string t = trimmed(l);
        // The first spelling sets the position and later repeats are dropped: " A", "B ", "A"
        // becomes A, B.
        if (!t.empty() && std::find(n.labels.begin(), n.labels.end(), t) == n.labels.end()) {
          n.labels.push_back(t);
        }
      }
      n.props = pm;
      for (const std::string& l : n.labels) RefGraph::list_add(ref.label_lists, l, ref.next_node);
      ref.nodes[ref.next_node++] = n;
    } else if (op < 40) {
      const std::uint64_t src = d.node_id(ref);
      // At least one in four attempts uses the same node for both ends, which exercises the loop
      // rules.
      const std::uint64_t dst = d.pick(4) == 0 ? src : d.node_id(ref);
      const std::string type = d.type();
      PropertyMap props;
      std::map<std::string, PropertyValue> pm;
      if (d.pick(2) == 0) {
        std::string k = d.key();
        PropertyValue v = d.value();
        pm[k] = v;
        props.insert(intern(k), v);
      }
      auto got = g.create_relationship(src, dst, type, std::move(props));
      const bool ok = ref.nodes.contains(src) && ref.nodes.contains(dst) && !trimmed(type).empty();
      ASSERT_EQ(got.has_value(), ok);
      // A refused creation must not use up an id, so the model's counter moves only on success.
      if (ok) {
        ASSERT_EQ(got->id, ref.next_rel);
        RefGraph::list_add(ref.type_lists, trimmed(type), ref.next_rel);
        ref.rels[ref.next_rel++] = RefRel{src, dst, trimmed(type), pm};
      }
    } else if (op < 52) {
      const std::uint64_t id = d.node_id(ref);
      const std::string k = d.key();
      const PropertyValue v = d.value();
      ASSERT_EQ(g.set_node_property(id, k, v), ref.nodes.contains(id));
      if (ref.nodes.contains(id)) ref.nodes[id].props[k] = v;
    } else if (op < 58) {
      const std::uint64_t id = d.node_id(ref);
      const std::string k = d.key();
      // The contains test has to come first, because operator[] would add an empty node for an
      // unknown id.
      const bool ok = ref.nodes.contains(id) && ref.nodes[id].props.erase(k) == 1;
      ASSERT_EQ(g.remove_node_property(id, k), ok);
    } else if (op < 66) {
      const std::uint64_t id = d.node_id(ref);
      const std::string l = d.label();
      const std::string t = trimmed(l);
      bool ok = !t.empty() && ref.nodes.contains(id);
      if (ok) {
        auto& labels = ref.nodes[id].labels;
        ok = std::find(labels.begin(), labels.end(), t) == labels.end();
        if (ok) {
          labels.push_back(t);
          RefGraph::list_add(ref.label_lists, t, id);
        }
      }
      ASSERT_EQ(g.add_node_label(id, l), ok);
    } else if (op < 72) {
      const std::uint64_t id = d.node_id(ref);
      const std::string l = d.label();
      bool ok = ref.nodes.contains(id);
      if (ok) {
        auto& labels = ref.nodes[id].labels;
        // Removal compares the label as given, without trimming: asking to remove " A" must return
        // false even when the node carries A.
        auto it = std::find(labels.begin(), labels.end(), l);
        ok = it != labels.end();
        if (ok) {
          // This erase keeps the order of the remaining labels, unlike the swap used for the
          // per-label id list.
          labels.erase(it);
          RefGraph::list_remove(ref.label_lists, l, id);
        }
      }
      ASSERT_EQ(g.remove_node_label(id, l), ok);
    } else if (op < 80) {
      const std::uint64_t id = d.rel_id(ref);
      const std::string k = d.key();
      const PropertyValue v = d.value();
      ASSERT_EQ(g.set_relationship_property(id, k, v), ref.rels.contains(id));
      if (ref.rels.contains(id)) ref.rels[id].props[k] = v;
    } else if (op < 84) {
      const std::uint64_t id = d.rel_id(ref);
      const std::string k = d.key();
      const bool ok = ref.rels.contains(id) && ref.rels[id].props.erase(k) == 1;
      ASSERT_EQ(g.remove_relationship_property(id, k), ok);
    } else if (op < 90) {
      const std::uint64_t id = d.rel_id(ref);
      const bool ok = ref.rels.contains(id);
      ASSERT_EQ(g.delete_relationship(id), ok);
      if (ok) ref.delete_rel(id);
    } else if (op < 94) {
      const std::uint64_t id = d.node_id(ref);
      const bool ok = ref.nodes.contains(id) && !ref.attached(id);
      ASSERT_EQ(g.delete_node(id), ok);
      if (ok) ref.delete_node(id);
    } else if (op < 97) {
      const std::uint64_t id = d.node_id(ref);
      // The return value is not looked at here; the effect shows in later checks of the graph.
      g.detach_delete_node(id);
      if (ref.nodes.contains(id)) {
        // Outgoing in creation order, then incoming from other nodes.
        std::vector<std::uint64_t> order;
        // Ids are gathered first because delete_rel changes the map being walked. The order
        // matters to the type lists: from 0, 1, 2, 3, deleting 0 then 1 leaves 3, 2, but 1 then 0
        // leaves 2, 3.
        for (const auto& [rid, r] : ref.rels) {
          if (r.src == id) order.push_back(rid);
        }
        for (const auto& [rid, r] : ref.rels) {
          if (r.dst == id && r.src != id) order.push_back(rid);
        }
        for (std::uint64_t rid : order) ref.delete_rel(rid);
        ref.delete_node(id);
      }
    } else if (op < 99) {
      // Graph, model and dump are taken at the same step, so later changes to g that leaked into
      // the clone would show up at the end.
      copies.push_back(Copy{g.clone(), ref, dump(g)});
    } else if (step < 3000 && d.pick(10) == 0) {
      g.clear();
      ref = RefGraph();
    }
    // The full comparison scans all relationships for each node, so it runs only every 500 steps,
    // step 0 included.
    if (step % 500 == 0) check_against(g, ref);
  }
  check_against(g, ref);
  // About 120 copies are expected, 2 in 100 of 6000 steps. The bound keeps the loop below from
  // passing with little to check.
  ASSERT_GE(copies.size(), 20u);

  // Every copy reads as it did when it was taken.
  for (const Copy& c : copies) {
    check_against(c.graph, c.ref);
    ASSERT_EQ(dump(c.graph), c.dump);
  }

  // The events describe every change: replaying them rebuilds the graph.
  InMemoryGraph rebuilt;
  replay(rebuilt, recorder->events);
  EXPECT_EQ(dump(rebuilt), dump(g));
}

}  // namespace
}  // namespace zelk::store
