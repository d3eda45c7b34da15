// The mutators: their results, their events and sink calls in order, and
// refusals that change nothing.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "store/graph/graph_test_util.hpp"

namespace zelk::store {
namespace {

using testing::dump;
using testing::props;
using testing::RecordingRecorder;
using testing::RecordingSink;
using Kind = MutationEvent::Kind;
using E = MutationEvent;

// The largest 64-bit value. As a counter value it leaves no id to hand out, so a create refuses;
// as a node id it names a node that no test creates.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A graph with both observers attached before the first mutation, so even a test's setup calls are
// recorded. The test holds the recorder and the sink through shared pointers and reads them
// directly after each graph call. Tests that judge only later mutations clear the recorded events
// once their setup is done.
struct Observed {
  InMemoryGraph g;
  std::shared_ptr<RecordingRecorder> recorder = std::make_shared<RecordingRecorder>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  Observed() {
    g.set_mutation_recorder(recorder);
    g.set_deleted_record_sink(sink);
  }
};

TEST(GraphMutation, CreateNodeNormalizesLabels) {
  Observed o;
  // Four raw labels become two: " A " trims to "A", which is already there, and the empty one is
  // dropped, so A and B remain in first-seen order.
  auto record = o.g.try_create_node({"A", " A ", "", "B"}, props({{"x", 1}, {"a", "s"}}));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->id, 0u);
  EXPECT_EQ(record->labels, Labels({intern("A"), intern("B")}));
  EXPECT_EQ(o.g.node(0), record);
  ASSERT_EQ(o.recorder->events.size(), 1u);
  // The event carries the normalized labels, not the four passed in. The properties are listed
  // here in another order than in the call and still compare equal.
  EXPECT_EQ(o.recorder->events[0],
            E(E::CreateNode{0, {"A", "B"}, props({{"a", "s"}, {"x", 1}})}));
  EXPECT_EQ(o.g.node_count_by_label("A"), 1u);
  // Counting by label does not trim its argument, so the raw spelling finds nothing even though it
  // was accepted on creation.
  EXPECT_EQ(o.g.node_count_by_label(" A "), 0u);
}

TEST(GraphMutation, CreateRelationshipTrimsItsType) {
  Observed o;
  o.g.try_create_node({}, {});
  o.g.try_create_node({}, {});
  auto rel = o.g.create_relationship(0, 1, " KNOWS\t", props({{"since", 2020}}));
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->rel_type, intern("KNOWS"));
  // The record handed back must equal the one decoded from the slot, so the caller sees what was
  // stored, with the trimmed type.
  EXPECT_EQ(o.g.rel_at(0)->to_record(), rel);
  // The numbers are the relationship id 0, then the endpoints 0 and 1. The type in the event is
  // the trimmed one.
  EXPECT_EQ(o.recorder->events.back(),
            E(E::CreateRelationship{0, 0, 1, "KNOWS", props({{"since", 2020}})}));
  EXPECT_EQ(o.g.relationship_endpoints(0), (std::pair<std::uint64_t, std::uint64_t>{0, 1}));
}

// Eleven mutator calls give seven events: the four that answer false change nothing and leave no
// event.
TEST(GraphMutation, PropertyAndLabelEvents) {
  Observed o;
  auto n = o.g.try_create_node({}, props({{"k", 1}}))->id;
  o.g.try_create_node({}, {});
  auto r = o.g.create_relationship(n, 1, "T", {})->id;
  // Drops the events of the three creations above, so that the comparison below starts at the
  // first property write.
  o.recorder->events.clear();

  EXPECT_EQ(o.g.set_node_property(n, "k", PropertyValue(1)), true);  // same value still counts
  // Compared with true rather than tested as a condition, because the result can also hold an
  // error or a plain false for a missing node. A bare condition would show just that no error came
  // back.
  EXPECT_EQ(o.g.set_node_property(n, "j", PropertyValue("x")), true);
  EXPECT_TRUE(o.g.remove_node_property(n, "k"));
  EXPECT_FALSE(o.g.remove_node_property(n, "k"));
  // Adding trims the label, so " X " is stored as "X" and the next add finds it present. Removing
  // does not trim: " X" matches nothing, and the exact "X" is needed.
  EXPECT_TRUE(o.g.add_node_label(n, " X "));
  EXPECT_FALSE(o.g.add_node_label(n, "X"));
  EXPECT_FALSE(o.g.remove_node_label(n, " X"));
  EXPECT_TRUE(o.g.remove_node_label(n, "X"));
  EXPECT_EQ(o.g.set_relationship_property(r, "w", PropertyValue(0.5)), true);
  EXPECT_TRUE(o.g.remove_relationship_property(r, "w"));
  EXPECT_FALSE(o.g.remove_relationship_property(r, "w"));

  const std::vector<E> expected = {
      E::SetNodeProperty{n, intern("k"), PropertyValue(1)},
      E::SetNodeProperty{n, intern("j"), PropertyValue("x")},
      E::RemoveNodeProperty{n, intern("k")},
      E::AddNodeLabel{n, "X"},
      E::RemoveNodeLabel{n, "X"},
      E::SetRelationshipProperty{r, intern("w"), PropertyValue(0.5)},
      E::RemoveRelationshipProperty{r, intern("w")},
  };
  EXPECT_EQ(o.recorder->events, expected);
  // Only j is left, since k was removed above.
  EXPECT_EQ(o.g.node(n)->properties, props({{"j", "x"}}));
  EXPECT_TRUE(o.g.node(n)->labels.empty());
  // Once its last node loses the label, the label's whole entry goes, rather than staying behind
  // with an empty list.
  EXPECT_FALSE(o.g.nodes_by_label().contains("X"));
}

TEST(GraphMutation, LabelsKeepTheirOrderAndListsFollow) {
  InMemoryGraph g;
  auto n = g.try_create_node({"B", "A"}, props({{"p", 1}}))->id;
  ASSERT_TRUE(g.add_node_label(n, "C"));
  // Labels go from B, A, C to A, C. Filling the gap with the last label, as the id lists do, would
  // give C, A instead.
  ASSERT_TRUE(g.remove_node_label(n, "B"));
  EXPECT_EQ(g.node(n)->labels, Labels({intern("A"), intern("C")}));
  // Adding and removing labels must carry the node's properties over unchanged.
  EXPECT_EQ(g.node(n)->properties, props({{"p", 1}}));
  EXPECT_EQ(g.node_count_by_label("B"), 0u);
  EXPECT_EQ(g.node_count_by_label("C"), 1u);
}

// The three relationships get ids 0, 1 and 2 in creation order. The loop stands in both of the
// node's lists, which makes it the case where a detach could delete the same relationship twice.
TEST(GraphMutation, DetachDeleteOrder) {
  Observed o;
  const auto n = o.g.try_create_node({"N"}, props({{"name", "n"}}))->id;
  const auto m = o.g.try_create_node({}, {})->id;
  const auto r1 = o.g.create_relationship(n, m, "OUT", props({{"w", 1}}))->id;
  const auto r2 = o.g.create_relationship(n, n, "LOOP", {})->id;
  const auto r3 = o.g.create_relationship(m, n, "IN", {})->id;
  o.recorder->events.clear();

  // The refused delete must emit nothing, or the exact list below would begin with an extra event.
  EXPECT_FALSE(o.g.delete_node(n));  // still attached
  o.g.detach_delete_node(n);
  // Outgoing relationships go first (r1, then the loop), then the incoming r3, with the loop
  // deleted once. The node's own deletion follows, and the detach event closes the sequence, after
  // the parts it consists of.
  const std::vector<E> expected = {E::DeleteRelationship{r1}, E::DeleteRelationship{r2},
                                   E::DeleteRelationship{r3}, E::DeleteNode{n},
                                   E::DetachDeleteNode{n}};
  EXPECT_EQ(o.recorder->events, expected);
  // The sink is called for the relationships before the node, in the order of the events. The
  // closing detach event has no sink call of its own.
  EXPECT_EQ(o.sink->calls, (std::vector<std::string>{"rel 0", "rel 1", "rel 2", "node 0"}));
  // The sink receives the full record, with type and properties, as it stood before the deletion.
  EXPECT_EQ(o.sink->relationships[0],
            (RelationshipRecord{r1, n, m, intern("OUT"), props({{"w", 1}})}));
  EXPECT_EQ(o.sink->nodes[0], (NodeRecord{n, {intern("N")}, props({{"name", "n"}})}));

  EXPECT_EQ(o.g.node_count(), 1u);
  EXPECT_EQ(o.g.relationship_count(), 0u);
  EXPECT_TRUE(o.g.relationships_by_type().empty());
  EXPECT_TRUE(o.g.nodes_by_label().empty());
  // The surviving node's lists must be cleaned too: r3 was in its outgoing list and r1 in its
  // incoming one.
  EXPECT_TRUE(o.g.adjacency(m, AdjacencySide::Outgoing)->empty());
  EXPECT_TRUE(o.g.adjacency(m, AdjacencySide::Incoming)->empty());
  // Nothing left to do: a second detach delete emits nothing.
  o.g.detach_delete_node(n);
  EXPECT_EQ(o.recorder->events.size(), expected.size());
}

TEST(GraphMutation, DeleteNodeWithoutRelationships) {
  Observed o;
  const auto n = o.g.try_create_node({"A", "B"}, props({{"k", 1}}))->id;
  // A node whose lists grew onto the heap and emptied again.
  o.g.try_create_node({}, {});
  for (int i = 0; i < 10; ++i) o.g.delete_relationship(o.g.create_relationship(n, 1, "T", {})->id);
  o.recorder->events.clear();
  ASSERT_TRUE(o.g.delete_node(n));
  EXPECT_FALSE(o.g.adjacency(n, AdjacencySide::Outgoing)->on_heap());
  // A plain delete emits DeleteNode alone; DetachDeleteNode belongs to the detaching call.
  EXPECT_EQ(o.recorder->events, std::vector<E>{E::DeleteNode{n}});
  // The sink was not cleared, so the ten relationship deletions come first and only the last call
  // is the node's.
  EXPECT_EQ(o.sink->calls.back(), "node 0");
  EXPECT_FALSE(o.g.node(n));
  EXPECT_FALSE(o.g.delete_node(n));
  EXPECT_EQ(o.g.node_count_by_label("A"), 0u);
}

TEST(GraphMutation, ClearRestartsIds) {
  Observed o;
  auto a = o.g.try_create_node({"A"}, props({{"k", 1}}))->id;
  o.g.create_relationship(a, a, "T", {});
  o.g.clear();
  EXPECT_EQ(o.recorder->events.back(), E(E::Clear{}));
  // One event each for the node, the relationship and the clear: clearing does not report the
  // records it drops one by one.
  EXPECT_EQ(o.recorder->events.size(), 3u);
  // The sink is not called for records lost to a clear, so a consumer that tracks deletions has to
  // handle the Clear event itself.
  EXPECT_TRUE(o.sink->calls.empty());
  // Clearing empties the data but keeps both observers attached.
  EXPECT_EQ(o.g.mutation_recorder(), o.recorder);
  EXPECT_EQ(o.g.deleted_record_sink(), o.sink);
  EXPECT_EQ(o.g.node_count(), 0u);
  EXPECT_EQ(o.g.relationship_count(), 0u);
  EXPECT_TRUE(o.g.label_names().empty());
  EXPECT_TRUE(o.g.relationship_type_names().empty());
  EXPECT_EQ(o.g.node_slot_count(), 0u);
  // With no slots left, ids start from 0 again. The node has to come first, because the
  // relationship below uses node 0 as both of its ends.
  EXPECT_EQ(o.g.try_create_node({}, {})->id, 0u);
  EXPECT_EQ(o.g.create_relationship(0, 0, "T", {})->id, 0u);
}

// Each refusal leaves the graph as it was, emits nothing, calls no sink and
// consumes no id.
TEST(GraphMutation, RefusalsChangeNothing) {
  // One refused call. The setup runs on the common graph built in the loop below, before the
  // snapshot is taken, so what it changes counts as part of the starting state.
  struct Case {
    const char* what;
    std::function<void(InMemoryGraph&)> setup;
    std::function<bool(InMemoryGraph&)> op;  // true when the op reported success
  };
  const auto none = [](InMemoryGraph&) {};
  // 2^50, far below the largest id, so the counter itself is not exhausted. Slots are dense, and a
  // record at this id would need about 10^15 of them, so it is the growth that refuses.
  const std::uint64_t absurd = std::uint64_t{1} << 50;
  const Case cases[] = {
      {"node, counter exhausted", [](InMemoryGraph& g) { g.raise_next_node_id(kMax); },
       [](InMemoryGraph& g) { return g.try_create_node({"A"}, props({{"k", 1}})).has_value(); }},
      {"node, slots cannot grow", [&](InMemoryGraph& g) { g.raise_next_node_id(absurd); },
       [](InMemoryGraph& g) { return g.try_create_node({"Fresh"}, {}).has_value(); }},
      {"rel, missing source", none,
       [](InMemoryGraph& g) { return g.create_relationship(99, 0, "T", {}).has_value(); }},
      {"rel, deleted target", none,
       [](InMemoryGraph& g) { return g.create_relationship(0, 2, "T", {}).has_value(); }},
      {"rel, blank type", none,
       [](InMemoryGraph& g) { return g.create_relationship(0, 1, "  ", {}).has_value(); }},
      {"rel, white space type", none,
       [](InMemoryGraph& g) { return g.create_relationship(0, 1, "\u3000\n", {}).has_value(); }},
      {"rel, counter exhausted", [](InMemoryGraph& g) { g.raise_next_relationship_id(kMax); },
       [](InMemoryGraph& g) { return g.create_relationship(0, 1, "New", {}).has_value(); }},
      {"rel, slots cannot grow", [&](InMemoryGraph& g) { g.raise_next_relationship_id(absurd); },
       [](InMemoryGraph& g) { return g.create_relationship(0, 1, "New", {}).has_value(); }},
      {"set node property, missing", none,
       [](InMemoryGraph& g) { return g.set_node_property(2, "k", PropertyValue(1)) == true; }},
      {"remove node property, missing node", none,
       [](InMemoryGraph& g) { return g.remove_node_property(77, "k"); }},
      {"remove node property, absent key", none,
       [](InMemoryGraph& g) { return g.remove_node_property(0, "nokey"); }},
      {"add label, blank", none, [](InMemoryGraph& g) { return g.add_node_label(0, " \t"); }},
      {"add label, missing node", none, [](InMemoryGraph& g) { return g.add_node_label(2, "A"); }},
      {"add label, present", none, [](InMemoryGraph& g) { return g.add_node_label(0, " A"); }},
      {"remove label, untrimmed", none,
       [](InMemoryGraph& g) { return g.remove_node_label(0, "A "); }},
      {"remove label, absent", none, [](InMemoryGraph& g) { return g.remove_node_label(1, "A"); }},
      {"remove label, missing node", none,
       [](InMemoryGraph& g) { return g.remove_node_label(5, "A"); }},
      {"set rel property, missing", none,
       [](InMemoryGraph& g) { return g.set_relationship_property(9, "k", PropertyValue(1)) == true; }},
      {"remove rel property, absent key", none,
       [](InMemoryGraph& g) { return g.remove_relationship_property(0, "nokey"); }},
      {"remove rel property, deleted rel", none,
       [](InMemoryGraph& g) { return g.remove_relationship_property(2, "k"); }},
      {"delete rel, missing", none, [](InMemoryGraph& g) { return g.delete_relationship(40); }},
      {"delete rel, deleted", none, [](InMemoryGraph& g) { return g.delete_relationship(2); }},
      {"delete node, outgoing", none, [](InMemoryGraph& g) { return g.delete_node(0); }},
      {"delete node, incoming", none, [](InMemoryGraph& g) { return g.delete_node(1); }},
      {"delete node, self-loop", none, [](InMemoryGraph& g) { return g.delete_node(3); }},
      {"delete node, deleted", none, [](InMemoryGraph& g) { return g.delete_node(2); }},
      {"detach delete, missing", none,
       [](InMemoryGraph& g) {
         // One id that was not created and one that was deleted. The call returns no result, so
         // the case answers false itself and relies on the dump, event and sink checks.
         g.detach_delete_node(kMax);
         g.detach_delete_node(2);
         return false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh graph for each case, so one case's raised counters cannot reach the next.
    Observed o;
    InMemoryGraph& g = o.g;
    // Nodes 0, 1, 3 live (2 deleted); 0 -> 1 (rel 0, with k), 3 -> 3 (rel 1),
    // rel 2 deleted.
    g.try_create_node({"A"}, props({{"k", 1}}));
    g.try_create_node({}, {});
    g.try_create_node({}, {});
    g.try_create_node({"B"}, {});
    g.create_relationship(0, 1, "T", props({{"k", 1}}));
    g.create_relationship(3, 3, "L", {});
    g.create_relationship(0, 1, "T", {});
    g.delete_relationship(2);
    // Node 2 has no relationships, so the plain delete succeeds.
    g.delete_node(2);
    c.setup(g);
    o.recorder->events.clear();
    o.sink->calls.clear();
    // Taken after the setup, so that any difference found later comes from the refused call.
    const std::string before = dump(g);
    EXPECT_FALSE(c.op(g));
    EXPECT_EQ(dump(g), before);
    EXPECT_TRUE(o.recorder->events.empty());
    EXPECT_TRUE(o.sink->calls.empty());
  }
}

// A value nested deeper than the stored form holds is legal in a query, so
// the writes refuse it with an error naming the key and the bound, before
// anything changes: no slot grows, no name is added, no id or event is
// consumed. Exactly kMaxValueNesting levels are stored.
TEST(GraphMutation, ValueNestedPastTheBoundIsRefused) {
  Observed o;
  o.g.try_create_node({"A"}, {});
  o.g.try_create_node({}, {});
  o.g.create_relationship(0, 1, "T", {});
  o.recorder->events.clear();
  // Lists in lists, and lists in maps in lists: one level past the bound.
  auto nested = [](std::size_t levels, bool maps) {
    PropertyValue v(1);
    for (std::size_t i = 0; i < levels; ++i) {
      if (maps && i % 2 == 1) {
        PropertyValue::Map m;
        m.emplace("m", std::move(v));
        v = PropertyValue(std::move(m));
      } else {
        v = PropertyValue(PropertyValue::List{std::move(v)});
      }
    }
    return v;
  };
  const std::string bound = std::to_string(kMaxValueNesting);
  // Builds the whole expected error, so the comparison covers both the kind and the text,
  // including which key was at fault.
  auto refused = [&](const char* key) {
    return GraphWriteError{GraphWriteError::Kind::ValueTooDeep,
                           std::string("property `") + key + "`: property value nesting exceeds " + bound + " levels"};
  };
  const std::string before = dump(o.g);
  const std::uint64_t slots = o.g.node_slot_count();
  for (const bool maps : {false, true}) {
    SCOPED_TRACE(maps ? "maps" : "lists");
    const PropertyValue deep = nested(kMaxValueNesting + 1, maps);
    // The valid key "ok" and the new label come in the same call as the deep value, so a partial
    // write would show in the checks after the loop.
    EXPECT_EQ(o.g.try_create_node({"Fresh"}, props({{"ok", 1}, {"deep", deep}})).error(), refused("deep"));
    EXPECT_EQ(o.g.create_relationship(0, 1, "Fresh", props({{"deep2", deep}})).error(), refused("deep2"));
    EXPECT_EQ(o.g.set_node_property(0, "deep3", deep).error(), refused("deep3"));
    EXPECT_EQ(o.g.set_relationship_property(0, "deep4", deep).error(), refused("deep4"));
    // A missing record is still answered first.
    EXPECT_EQ(o.g.set_node_property(7, "deep3", deep), false);
    // Node 7 does not exist and the value is too deep; the missing end is the error reported.
    EXPECT_EQ(o.g.create_relationship(0, 7, "T", props({{"deep", deep}})).error().kind,
              GraphWriteError::Kind::MissingEndNode);
  }
  EXPECT_EQ(dump(o.g), before);
  EXPECT_EQ(o.g.node_slot_count(), slots);
  // Setup made nodes 0 and 1 and relationship 0, so the counters still stand at 2 and 1 after both
  // rounds of refusals.
  EXPECT_EQ(o.g.next_node_id(), 2u);
  EXPECT_EQ(o.g.next_relationship_id(), 1u);
  // Names are checked too: neither the refused key nor the refused type may have been added to its
  // table.
  EXPECT_FALSE(o.g.property_key_names().id_of(std::string_view("deep")).has_value());
  EXPECT_FALSE(o.g.relationship_type_names().id_of(std::string_view("Fresh")).has_value());
  EXPECT_TRUE(o.recorder->events.empty());
  EXPECT_TRUE(o.sink->calls.empty());

  // At the bound the value is stored and reads back.
  const PropertyValue deepest = nested(kMaxValueNesting, true);
  auto node = o.g.try_create_node({}, props({{"p", deepest}}));
  ASSERT_TRUE(node.has_value());
  // The id that the refused creates left unused.
  EXPECT_EQ(node->id, 2u);
  EXPECT_EQ(o.g.node(2)->properties, props({{"p", deepest}}));
  EXPECT_EQ(o.g.set_node_property(0, "p", deepest), true);
  EXPECT_TRUE(o.g.create_relationship(0, 1, "T", props({{"p", deepest}})).has_value());
  EXPECT_EQ(o.g.set_relationship_property(0, "p", deepest), true);
  // One event for each of the four accepted writes above: two creations and two property writes.
  EXPECT_EQ(o.recorder->events.size(), 4u);
}

TEST(GraphMutation, NoRecorderNoEvents) {
  InMemoryGraph g;
  auto sink = std::make_shared<RecordingSink>();
  g.set_deleted_record_sink(sink);
  g.try_create_node({}, {});
  g.detach_delete_node(0);
  // The sink works without a recorder, and a detach delete of an unconnected node reaches it as a
  // plain node deletion.
  EXPECT_EQ(sink->calls, std::vector<std::string>{"node 0"});
  auto recorder = std::make_shared<RecordingRecorder>();
  g.set_mutation_recorder(recorder);
  // A recorder attached late gets no replay of the earlier mutations.
  EXPECT_TRUE(recorder->events.empty());
}

}  // namespace
}  // namespace zelk::store
