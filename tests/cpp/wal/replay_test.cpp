// Replay of recovered events into a graph: the rules of each event kind, its
// failures, and the whole road from a graph's mutations through the log
// back to an equal graph.
#include <gtest/gtest.h>

#include <algorithm>

#include "log_harness.hpp"
#include "store/graph/graph.hpp"
#include "store/graph/graph_test_util.hpp"
#include "store/graph/stats.hpp"
#include "store/snapshot.hpp"
#include "wal/checkpoint/durable_open.hpp"
#include "wal/replay/replay_into.hpp"

namespace zelk::wal {
namespace {

using store::InMemoryGraph;
using store::MutationEvent;
using store::PropertyValue;
using store::testing::dump;
using store::testing::props;
using store::testing::RecordingRecorder;

// Runs a list that is meant to fail and returns the failure's text for the caller to compare.
// Events before the failing one stay applied to g, so a caller that passes the same graph again
// starts from what earlier calls left in it.
std::string replay_error(InMemoryGraph& g, std::vector<MutationEvent> events) {
  auto r = replay_into(g, std::move(events));
  EXPECT_FALSE(r.has_value());
  // EXPECT_FALSE does not stop the function, and error() may not be read from a result that holds
  // a value. An unexpected success therefore becomes a marker text that matches no expected
  // message.
  return r ? "<replayed>" : r.error().message;
}

// Sets name, label and a single key; every other field of the request keeps its default.
store::IndexRequest range_index(std::string name, std::string label, std::string key) {
  store::IndexRequest r;
  r.name = std::move(name);
  r.label = std::move(label);
  r.properties = {std::move(key)};
  return r;
}

// Same shape as range_index, but the kind is set by hand because uniqueness is what the tests rely
// on.
store::ConstraintRequest unique_constraint(std::string name, std::string label, std::string key) {
  store::ConstraintRequest r;
  r.name = std::move(name);
  r.label = std::move(label);
  r.properties = {std::move(key)};
  r.kind = store::ConstraintKind::unique();
  return r;
}

TEST(WalReplay, EmptyListChangesNothing) {
  InMemoryGraph g;
  g.try_create_node({"A"}, {});
  // The graph holds a node beforehand, so a replay that cleared or rebuilt the graph would show in
  // the dump as well.
  const std::string before = dump(g);
  ASSERT_TRUE(replay_into(g, {}));
  EXPECT_EQ(dump(g), before);
}

TEST(WalReplay, CreatedNodesKeepTheirIds) {
  InMemoryGraph g;
  // The three given labels end as one: " A " is trimmed to "A", the second "A" is a duplicate, and
  // the empty one is dropped.
  ASSERT_TRUE(replay_into(g, {MutationEvent::CreateNode{5, {" A ", "A", ""}, props({{"k", 1}})}}));
  // Replay puts the node at the id in the event and leaves ids 0 to 4 empty; it does not number
  // nodes from its own counter.
  for (std::uint64_t id = 0; id < 5; ++id) EXPECT_FALSE(g.node(id)) << id;
  auto five = g.node(5);
  ASSERT_TRUE(five);
  ASSERT_EQ(five->labels.size(), 1u);
  EXPECT_EQ(five->labels[0].view(), "A");
  // The counter moves past the replayed id, 5 + 1 = 6. Otherwise later creations would climb from
  // 0 and run into node 5.
  EXPECT_EQ(g.next_node_id(), 6u);
  auto next = g.try_create_node({}, {});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, 6u);

  EXPECT_EQ(replay_error(g, {MutationEvent::CreateNode{5, {}, {}}}),
            "WAL replay failed at event 0: node id 5 already exists");
}

TEST(WalReplay, RelationshipRules) {
  InMemoryGraph g;
  // The relationship takes id 3 while 0 to 2 stay unused, and its type is given with blanks around
  // it to show that replay trims it.
  ASSERT_TRUE(replay_into(g, {MutationEvent::CreateNode{0, {}, {}},
                              MutationEvent::CreateNode{1, {}, {}},
                              MutationEvent::CreateRelationship{3, 0, 1, "  KNOWS ", {}}}));
  auto rel = g.rel_at(3);
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->to_record().rel_type.view(), "KNOWS");
  EXPECT_EQ(g.next_relationship_id(), 4u);

  // Each failing call from here on shares g, so relationship 3 and nodes 0 and 1 must survive them
  // all.
  EXPECT_EQ(replay_error(g, {MutationEvent::CreateRelationship{3, 0, 1, "X", {}}}),
            "WAL replay failed at event 0: relationship id 3 already exists");
  // The type is judged after trimming, so three blanks count as empty. Id 4 is free, which leaves
  // the type as the only reason to fail.
  EXPECT_EQ(replay_error(g, {MutationEvent::CreateRelationship{4, 0, 1, "   ", {}}}),
            "WAL replay failed at event 0: relationship 4 has an empty type");
  // Node 2 exists for a moment within the same list, so an id that was used once and then deleted
  // counts as missing. The index starts from zero: creation is 0, deletion 1, the relationship 2.
  EXPECT_EQ(replay_error(g, {MutationEvent::CreateNode{2, {}, {}}, MutationEvent::DeleteNode{2},
                             MutationEvent::CreateRelationship{5, 2, 1, "X", {}}}),
            "WAL replay failed at event 2: relationship 5 references missing source node 2");
  EXPECT_EQ(replay_error(g, {MutationEvent::CreateRelationship{5, 1, 9, "X", {}}}),
            "WAL replay failed at event 0: relationship 5 references missing target node 9");
  // Node 0 exists but still has relationship 3. One message serves both a node that is missing and
  // one that is attached.
  EXPECT_EQ(replay_error(g, {MutationEvent::DeleteNode{0}}),
            "WAL replay failed at event 0: missing or attached node 0 for delete");
  // A detach delete as the store records it.
  ASSERT_TRUE(replay_into(g, {MutationEvent::DeleteRelationship{3}, MutationEvent::DeleteNode{0},
                              MutationEvent::DetachDeleteNode{0}}));
  // The list was accepted although its last event named a node that the event before it had
  // already deleted. DetachDeleteNode therefore tolerates a missing node, where DeleteNode does
  // not.
  EXPECT_FALSE(g.node(0));
  EXPECT_FALSE(g.rel_at(3));
}

// An event that would change nothing is an error, because a recorded event stands for a change
// that took place. The text says "missing node 0" even when node 0 exists: in the cases with id 0
// it is the property or label that is absent, or the label "L" that is already there.
TEST(WalReplay, NoChangeIsAFailure) {
  struct Case {
    MutationEvent event;
    const char* text;
  };
  const Case cases[] = {
      {MutationEvent::SetNodeProperty{9, store::intern("k"), 1},
       "WAL replay failed at event 1: missing node 9 for property set"},
      {MutationEvent::RemoveNodeProperty{0, store::intern("absent")},
       "WAL replay failed at event 1: missing node 0 for property removal"},
      {MutationEvent::AddNodeLabel{0, "L"}, "WAL replay failed at event 1: missing node 0 for label add"},
      {MutationEvent::RemoveNodeLabel{0, "M"},
       "WAL replay failed at event 1: missing node 0 for label removal"},
      {MutationEvent::SetRelationshipProperty{7, store::intern("k"), 1},
       "WAL replay failed at event 1: missing relationship 7 for property set"},
      {MutationEvent::RemoveRelationshipProperty{7, store::intern("k")},
       "WAL replay failed at event 1: missing relationship 7 for property removal"},
      {MutationEvent::DeleteRelationship{7},
       "WAL replay failed at event 1: missing relationship 7 for delete"},
  };
  // A new graph for each case, since the event ahead of the failing one does change the graph.
  for (const auto& c : cases) {
    InMemoryGraph g;
    ASSERT_TRUE(replay_into(g, {MutationEvent::CreateNode{0, {"L"}, {}}}));
    // The added label "M2" is a valid change placed first, so the failing event has index 1 and a
    // reported index stuck at 0 would be noticed.
    EXPECT_EQ(replay_error(g, {MutationEvent::AddNodeLabel{0, "M2"}, c.event}), c.text);
  }
}

// The flag beside a create request means "skip if an equivalent exists", and beside a dropped name
// "skip if absent". With the flag set, an event without effect is accepted; without it, the same
// event fails.
TEST(WalReplay, SchemaEventsFollowTheirFlags) {
  InMemoryGraph g;
  ASSERT_TRUE(replay_into(g, {MutationEvent::CreateIndex{range_index("by_k", "L", "k"), false}}));
  ASSERT_EQ(g.list_indexes().size(), 1u);
  // IF NOT EXISTS meets the equivalent index and changes nothing.
  ASSERT_TRUE(replay_into(g, {MutationEvent::CreateIndex{range_index("other", "L", "k"), true}}));
  // The second request had another name but the same label and key, so equivalence goes by what is
  // indexed and not by the name.
  EXPECT_EQ(g.list_indexes().size(), 1u);
  const std::string clash = replay_error(g, {MutationEvent::CreateIndex{range_index("other", "L", "k"), false}});
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
  // The rest of the message describes the index and is left open.
  EXPECT_EQ(clash.rfind("WAL replay failed at event 0: equivalent index already exists: ", 0), 0u) << clash;
  ASSERT_TRUE(replay_into(g, {MutationEvent::DropIndex{"absent", true}}));
  EXPECT_EQ(replay_error(g, {MutationEvent::DropIndex{"absent", false}}),
            "WAL replay failed at event 0: no index named `absent` exists in the catalog");
  ASSERT_TRUE(replay_into(g, {MutationEvent::CreateConstraint{unique_constraint("u", "P", "id"), false},
                              MutationEvent::DropConstraint{"gone", true}}));
  // Only "u" is there: dropping "gone" with the flag set succeeded without touching the other
  // constraint.
  EXPECT_EQ(g.list_constraints().size(), 1u);
  EXPECT_EQ(replay_error(g, {MutationEvent::DropConstraint{"gone", false}}),
            "WAL replay failed at event 0: no constraint named `gone` exists in the catalog");
}

// Replay refuses these six kinds before looking at anything else in the event. The relationship
// case names a node that does not exist, and both drops carry the flag that would let an absent
// name pass, yet each reports the recorder.
TEST(WalReplay, CreationsAndSchemaRefuseAnInstalledRecorder) {
  const std::pair<MutationEvent, const char*> cases[] = {
      {MutationEvent::CreateNode{0, {}, {}}, "node creation"},
      {MutationEvent::CreateRelationship{0, 0, 0, "T", {}}, "relationship creation"},
      {MutationEvent::CreateIndex{range_index("i", "L", "k"), false}, "create_index"},
      {MutationEvent::DropIndex{"i", true}, "drop_index"},
      {MutationEvent::CreateConstraint{unique_constraint("c", "L", "k"), false}, "create_constraint"},
      {MutationEvent::DropConstraint{"c", true}, "drop_constraint"},
  };
  for (const auto& [event, what] : cases) {
    InMemoryGraph g;
    // The graph is otherwise empty, so the recorder is the only thing that differs from a graph
    // that would accept the node creation.
    g.set_mutation_recorder(std::make_shared<RecordingRecorder>());
    EXPECT_EQ(replay_error(g, {event}), std::string("WAL replay failed at event 0: cannot replay ") +
                                            what + " while a mutation recorder is installed");
  }
}

TEST(WalReplay, AFailureStopsWithTheEventsBeforeItApplied) {
  std::vector<MutationEvent> events;
  for (std::uint64_t i = 0; i < 10; ++i) events.push_back(MutationEvent::CreateNode{i, {}, {}});
  // The fourth creation is replaced, not preceded, by a deletion that cannot work, so the list
  // still has ten events and id 3 is never created.
  events[3] = MutationEvent::DeleteNode{42};
  InMemoryGraph g;
  auto r = replay_into(g, std::move(events));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().event_index, 3u);
  EXPECT_EQ(r.error().message, "WAL replay failed at event 3: missing or attached node 42 for delete");
  // Nothing is rolled back: events 0, 1 and 2 leave three nodes behind.
  EXPECT_EQ(g.node_count(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_TRUE(g.node(i));
  // Id 3 had no creation left in the list, and ids 4 to 9 came after the failure, where replay had
  // already stopped.
  for (std::uint64_t i = 3; i < 10; ++i) EXPECT_FALSE(g.node(i));
}

// Drives a graph through its mutators with a recording recorder, committing
// the recorded events to a log in several transactions.
void build_through_the_log(InMemoryGraph& g, Wal& wal) {
  // The ASSERT macros below return from this helper alone, not from the test that called it. After
  // such a failure the recorder stays installed and the caller goes on to its comparisons.
  auto rec = std::make_shared<RecordingRecorder>();
  g.set_mutation_recorder(rec);
  // Each call turns the events gathered since the last one into one transaction. A vector that was
  // moved from has unspecified contents, so it is cleared before the graph records into it again.
  auto commit = [&] {
    testing::commit_ok(wal, std::move(rec->events));
    rec->events.clear();
  };
  // The schema goes first, so on replay the node creations of the next transaction meet an index
  // and a constraint that already exist.
  ASSERT_TRUE(g.register_index_with_recording(range_index("person_name", "Person", "name"), false, true));
  ASSERT_TRUE(g.register_constraint(unique_constraint("person_id", "Person", "id"), false));
  commit();
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 20; ++i) {
    // Multiples of 3 become "Admin" and the others "User". Later steps depend on this: node 7
    // gives 7 % 3 = 1, so it has the "User" label that is removed from it below. The id property
    // runs from 0 to 19 without repeats, as the unique constraint demands.
    auto n = g.try_create_node({"Person", i % 3 == 0 ? "Admin" : "User"},
                               props({{"id", i}, {"name", "p" + std::to_string(i)}}));
    ASSERT_TRUE(n);
    ids.push_back(n->id);
  }
  commit();
  // Links each node to the next, which gives 19 relationships, since the last node has no
  // successor. On a new graph their ids equal i, and the steps below use those ids as plain
  // numbers.
  for (int i = 0; i + 1 < 20; ++i) {
    // Thirds mostly have no exact binary form, so the weights come back equal only if the log
    // carries the full double.
    ASSERT_TRUE(g.create_relationship(ids[i], ids[i + 1], i % 2 ? "KNOWS" : "LIKES",
                                      props({{"w", static_cast<double>(i) / 3}})));
  }
  commit();
  // One change of each kind, every one with a real effect, because replay treats a change without
  // effect as a failure.
  ASSERT_TRUE(g.set_node_property(ids[4], "name", PropertyValue("renamed")));
  ASSERT_TRUE(g.remove_node_property(ids[5], "name"));
  ASSERT_TRUE(g.add_node_label(ids[6], "Extra"));
  ASSERT_TRUE(g.remove_node_label(ids[7], "User"));
  ASSERT_TRUE(g.set_relationship_property(2, "since", PropertyValue(std::int64_t{2020})));
  ASSERT_TRUE(g.remove_relationship_property(3, "w"));
  commit();
  // Node 10 sits in the middle of the chain, so relationships 9 and 10 go with it.
  g.detach_delete_node(ids[10]);
  // Relationship 0 is the only one at node 0 and has to go first, as a plain delete refuses an
  // attached node.
  ASSERT_TRUE(g.delete_relationship(0));
  ASSERT_TRUE(g.delete_node(ids[0]));
  // Dropping one index and making another after the data exists checks that replay handles schema
  // changes late in the log, not just at its start.
  ASSERT_TRUE(g.drop_named_index_inner("person_name", false, true));
  ASSERT_TRUE(g.register_index_with_recording(range_index("by_w", "KNOWS", "w"), false, true));
  commit();
  g.set_mutation_recorder(nullptr);
}

// Compares two graphs by content, by snapshot bytes, by schema and by statistics, because equal
// nodes and relationships do not prove that the catalog and the counts were rebuilt too.
void expect_same_graph(const InMemoryGraph& a, const InMemoryGraph& b) {
  EXPECT_EQ(dump(a), dump(b));
  EXPECT_EQ(a.snapshot_payload(), b.snapshot_payload());
  EXPECT_EQ(a.list_indexes(), b.list_indexes());
  EXPECT_EQ(a.list_constraints(), b.list_constraints());
  const auto sa = a.graph_stats();
  const auto sb = b.graph_stats();
  EXPECT_EQ(sa.label_counts, sb.label_counts);
  EXPECT_EQ(sa.type_counts, sb.type_counts);
  EXPECT_EQ(sa.node_range_indexed, sb.node_range_indexed);
  EXPECT_EQ(sa.relationship_range_indexed, sb.relationship_range_indexed);
  // Graphs with the same content can still hand out different ids next, for instance when one has
  // deleted its newest node, so the counters are compared on their own.
  EXPECT_EQ(a.next_node_id(), b.next_node_id());
  EXPECT_EQ(a.next_relationship_id(), b.next_relationship_id());
}

TEST(WalReplay, AReopenedLogRebuildsAnEqualGraph) {
  testing::TempDir dir;
  InMemoryGraph original;
  {
    // The inner scope closes this log before the same folder is opened again below.
    auto opened = testing::open_ok(testing::quiet_config(dir.path()));
    build_through_the_log(original, *opened.wal);
  }
  auto reopened = testing::open_ok(testing::quiet_config(dir.path()));
  InMemoryGraph replayed;
  // The events are moved out of the recovery outcome, which is not used afterwards.
  auto r = replay_into(replayed, std::move(reopened.outcome.events));
  ASSERT_TRUE(r) << r.error().message;
  expect_same_graph(original, replayed);
  // The constraint is enforced on the replayed graph.
  EXPECT_TRUE(replayed.check_node_create_against_constraints(
      std::vector<std::string>{"Person"}, props({{"id", 3}})));
}

// A value whose lists are lists of values, never packed.
PropertyValue plain(const PropertyValue& value) {
  // Building the value from the items gives a list of separate values. Recursion goes into maps
  // but not into a list's items.
  if (const auto* list = value.get_if<store::PropertyList>()) return PropertyValue(list->items());
  if (const auto* map = value.get_if<PropertyValue::Map>()) {
    PropertyValue::Map out;
    // A map may hold lists of its own, so each of its values is converted in turn.
    for (const auto& [k, v] : *map) out.emplace(k, plain(v));
    return PropertyValue(std::move(out));
  }
  return value;
}

// Applies the conversion to each property of a record, keeping the keys.
store::PropertyMap plain(const store::PropertyMap& properties) {
  store::PropertyMap out;
  for (const auto& [k, v] : properties) out.insert(k, plain(v));
  return out;
}

// Every list of the value (itself, or a map's) is packed.
bool lists_packed(const PropertyValue& value) {
  // An empty list has no bytes to show, so it passes by definition. Lists inside a list are not
  // looked at separately.
  if (const auto* list = value.get_if<store::PropertyList>()) return list->empty() || !list->packed_bytes().empty();
  if (const auto* map = value.get_if<PropertyValue::Map>()) {
    return std::all_of(map->begin(), map->end(), [](const auto& e) { return lists_packed(e.second); });
  }
  // Numbers, strings and other plain values contain no list, so there is nothing to refuse.
  return true;
}

// Each kind of write records its lists in the bytes the record stores them
// in, never as a value per element, and the log encodes such an event to
// exactly the bytes of the event with lists of values.
TEST(WalReplay, WritesRecordTheirListsAsStoredAndLogTheSameBytes) {
  // A long list, 0 to 14997 in steps of 3, next to the short ones used further down.
  store::PropertyList longer;
  for (std::int64_t i = 0; i < 5000; ++i) longer.push_back(i * 3);
  const PropertyValue list(longer);
  // A list that mixes a list with a map holding a list, so that packing is checked on nested
  // values and not only on plain numbers.
  const PropertyValue nested(store::PropertyList{store::PropertyList{1}, PropertyValue::Map{{"k", store::PropertyList{"a"}}}});
  const PropertyValue map(PropertyValue::Map{{"l", list}, {"i", 1}});
  InMemoryGraph g;
  auto rec = std::make_shared<RecordingRecorder>();
  g.set_mutation_recorder(rec);
  const auto a = g.try_create_node({"N"}, props({{"l", list}, {"n", nested}, {"m", map}, {"i", 1}}));
  ASSERT_TRUE(a);
  // The batch covers a long list, no list at all, and a nested one beside an empty one. The empty
  // list is the case for which lists_packed makes its exception.
  std::vector<store::PropertyMap> batch = {props({{"l", list}}), props({{"i", 2}}), props({{"n", nested}, {"e", store::PropertyList{}}})};
  const std::vector<std::string> labels = {"N"};
  ASSERT_TRUE(g.try_create_nodes(labels, batch));
  // The batch nodes are expected to follow the first node directly, so a->id + 1 is the first of
  // them and a->id + 2 the second.
  const auto r = g.create_relationship(a->id, a->id + 1, "R", props({{"w", list}}));
  ASSERT_TRUE(r);
  // The second relationship keeps its properties empty, so an event without any value is checked
  // as well.
  std::vector<store::RelationshipRecord> rels(2);
  rels[0].src = a->id;
  rels[0].dst = a->id + 2;
  rels[0].properties = props({{"w", nested}});
  rels[1].src = a->id + 1;
  rels[1].dst = a->id;
  ASSERT_TRUE(g.try_create_relationships("R", rels));
  ASSERT_TRUE(g.set_node_property(a->id, "m", map));
  ASSERT_TRUE(g.set_relationship_property(r->id, "w", nested));
  // This must stay the last write to the node: the end of the test compares the memory of this
  // event's list with the block the node holds at that time.
  ASSERT_TRUE(g.set_node_property(a->id, "l", PropertyValue(store::PropertyList{7, 8})));
  g.set_mutation_recorder(nullptr);
  // Batches record one event per item: 1 node, 3 batch nodes, 1 relationship, 2 batch
  // relationships and 3 property writes make 10.
  ASSERT_EQ(rec->events.size(), 10u);
  for (const MutationEvent& event : rec->events) {
    SCOPED_TRACE(std::string(store::kind_name(event.kind())));
    // A copy is unpacked, so the recorded event stays as it was for the two comparisons below.
    MutationEvent unpacked = event;
    std::visit(
        [&](auto& e) {
          // The branch is chosen by the fields an event type has, not by its name: creations carry
          // a property map, sets a single value. Types with neither are left alone.
          if constexpr (requires { e.properties; }) {
            for (const auto& [k, v] : e.properties) EXPECT_TRUE(lists_packed(v)) << k.view();
            e.properties = plain(e.properties);
          } else if constexpr (requires { e.value; }) {
            EXPECT_TRUE(lists_packed(e.value));
            e.value = plain(e.value);
          }
        },
        unpacked.storage());
    EXPECT_EQ(testing::event_bytes(event), testing::event_bytes(unpacked));
    // Equality looks at the values, so a packed list equals the same list held as separate values.
    EXPECT_EQ(event, unpacked);
  }
  // The last write's list lies in the node's stored block, copied nowhere.
  const auto& last = std::get<MutationEvent::SetNodeProperty>(rec->events.back().storage());
  // Addresses are compared here, not contents: equal contents would also be found in a copy, while
  // a range inside the block can only be shared memory.
  const auto packed = last.value.get_if<store::PropertyList>()->packed_bytes();
  const auto block = g.node_blob(a->id)->bytes();
  EXPECT_TRUE(packed.data() >= block.data() && packed.data() + packed.size() <= block.data() + block.size());
}

// Hands each committed transaction over and remembers them.
struct TxTaker final : CommitSink {
  // One inner vector for each commit, in the order in which the commits arrive.
  std::vector<std::vector<MutationEvent>> taken;
  // Events of the transaction being handed over, which its end has not closed yet.
  std::vector<MutationEvent> current;
  void committed_event(MutationEvent&& event) override { current.push_back(std::move(event)); }
  // The exchange stores the finished transaction and leaves current empty, so the next one starts
  // without leftovers.
  void committed_end() override { taken.push_back(std::exchange(current, {})); }
};

// Like replay_error but without an expectation, for cases where success and failure are both valid
// outcomes.
std::string replay_text(const std::expected<void, ReplayError>& r) { return r ? "<replayed>" : r.error().message; }

// Replaying each transaction as recovery reads its commit ends exactly as
// replaying the list of every committed event: same graph, same failure
// (its index counted across transactions), for interleaved, aborted,
// unfinished and covered transactions.
TEST(WalReplay, EachCommitReplayedAsReadEqualsTheWholeList) {
  using testing::concat;
  using testing::tx;
  using store::intern;
  // Gives each node v equal to its id, so a later set of v shows up in the dump.
  const auto create = [](std::uint64_t id) { return MutationEvent::CreateNode{id, {"N"}, props({{"v", int(id)}})}; };
  const auto set = [](std::uint64_t id, std::int64_t v) {
    return MutationEvent::SetNodeProperty{id, intern("v"), PropertyValue(v)};
  };
  struct Case {
    const char* name;
    std::vector<WalRecord> records;
    // Transactions up to this position count as covered. With 3, the one begun at 1 is skipped and
    // the one begun at 4 is handed over; 0 covers none.
    Lsn bound;
    // Counts commits, not successful replays: the case that fails in its second transaction still
    // expects 3.
    std::size_t commits;  // handed to the sink
    std::string outcome;
  };
  // In the interleaved case node 0 is set at LSN 3 and created at LSN 4, but the creating
  // transaction commits first, at 6 against 7, so replay works only in commit order. In the third
  // case the first transaction supplies events 0 and 1 and set(0, 3) is event 2, so the set on
  // node 5 fails as event 3, and nodes 2 and 3 are never created.
  const std::vector<Case> cases = {
      {"three commits, one aborted, one unfinished",
       concat(concat(concat(tx(1, {create(0), create(1)}), tx(4, {set(0, 7)})),
                     {WalRecord::tx_begin(Lsn(7)), WalRecord::batch(Lsn(8), Lsn(7), {create(9)}),
                      WalRecord::tx_abort(Lsn(9), Lsn(7))}),
              concat(tx(10, {create(2)}),
                     {WalRecord::tx_begin(Lsn(13)), WalRecord::batch(Lsn(14), Lsn(13), {create(8)})})),
       Lsn(0), 3, "<replayed>"},
      {"interleaved: commit order, not begin order",
       {WalRecord::tx_begin(Lsn(1)), WalRecord::tx_begin(Lsn(2)),
        WalRecord::batch(Lsn(3), Lsn(1), {set(0, 1)}), WalRecord::batch(Lsn(4), Lsn(2), {create(0)}),
        WalRecord::batch(Lsn(5), Lsn(1), {set(0, 2)}), WalRecord::tx_commit(Lsn(6), Lsn(2)),
        WalRecord::tx_commit(Lsn(7), Lsn(1))},
       Lsn(0), 2, "<replayed>"},
      {"a failure in a later transaction counts every event before it",
       concat(concat(tx(1, {create(0), create(1)}), tx(4, {set(0, 3), set(5, 1), create(2)})),
              tx(7, {create(3)})),
       Lsn(0), 3, "WAL replay failed at event 3: missing node 5 for property set"},
      {"a failing creation",
       concat(tx(1, {create(0)}), tx(4, {create(0)})), Lsn(0), 2,
       "WAL replay failed at event 1: node id 0 already exists"},
      {"covered transactions are not handed over",
       concat(tx(1, {create(0)}), tx(4, {create(1)})), Lsn(3), 1, "<replayed>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::write_file(dir / "0000000001.wal", testing::segment_bytes(Lsn(1), c.records));
    // Kept to show that opening for recovery does not rewrite the file, even where it ends in an
    // unfinished transaction.
    const testing::Bytes before = testing::read_file(dir / "0000000001.wal");

    InMemoryGraph whole;
    std::string whole_outcome;
    {
      // First way: no sink is given, so recovery collects the committed events and they are
      // replayed in one go. The scope closes the log before the next open.
      auto opened = testing::open_ok(testing::quiet_config(dir.path()), c.bound);
      whole_outcome = replay_text(replay_into(whole, std::move(opened.outcome.events)));
    }
    InMemoryGraph streamed;
    Replay replay(streamed);
    {
      // Second way: the Replay object is the sink and applies events while the log is read.
      // Opening succeeds even when the replay fails, so the failure has to be asked for afterwards
      // through result().
      auto opened = Wal::open(testing::quiet_config(dir.path()), c.bound, &replay);
      ASSERT_TRUE(opened) << opened.error().display();
      // Events given to a sink are not collected a second time.
      EXPECT_TRUE(opened->outcome.events.empty());
    }
    EXPECT_EQ(replay_text(replay.result()), c.outcome);
    EXPECT_EQ(whole_outcome, c.outcome);
    // This also holds for the failing cases, where both graphs must have stopped after the same
    // event.
    EXPECT_EQ(dump(streamed), dump(whole));
    EXPECT_EQ(streamed.next_node_id(), whole.next_node_id());
    EXPECT_EQ(testing::read_file(dir / "0000000001.wal"), before);

    TxTaker taker;
    // A third open with a sink that only collects, to count the commits apart from whether they
    // can be replayed.
    auto opened = Wal::open(testing::quiet_config(dir.path()), c.bound, &taker);
    ASSERT_TRUE(opened);
    EXPECT_EQ(taker.taken.size(), c.commits);
  }
}

// Recovery's refusals come before a replay failure, as when the whole log
// was read before anything was applied: a log whose first transaction does
// not replay and whose sealed segment is damaged further on is refused for
// the damage, and the files stay as they were.
TEST(WalReplay, RecoveryRefusalsComeBeforeReplayFailures) {
  // Deletes a node that was never created, so it reads well from the log but cannot be replayed.
  const std::vector<MutationEvent> bad = {MutationEvent::DeleteNode{42}};
  const std::vector<MutationEvent> good = {MutationEvent::CreateNode{0, {}, {}}};
  struct Case {
    bool damage;
    std::string message;  // the start of the error's text
  };
  const Case cases[] = {
      {false, "WAL replay failed at event 0: missing or attached node 42 for delete"},
      {true, "WAL structure is malformed: torn tail found in sealed segment "},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    // The last argument seals the segment. Its two transactions take LSNs 1 to 6, which is why the
    // second segment starts at 7.
    testing::Bytes first = testing::segment_bytes(Lsn(1), testing::concat(testing::tx(1, bad), testing::tx(4, good)), true);
    // Flips one bit in the last byte, well behind the transaction that fails to replay. Reading
    // has to go on past that failure to find the damage.
    if (c.damage) first.back() ^= 0x40;
    testing::write_file(dir / "0000000001.wal", first);
    // A later, intact segment follows, so the damaged one is not the end of the log.
    testing::write_file(dir / "0000000002.wal", testing::segment_bytes(Lsn(7), testing::tx(7, good)));
    auto opened = open_durable_graph(testing::quiet_config(dir.path()));
    ASSERT_FALSE(opened);
    // A damaged log is named by its folder in front of recovery's words.
    const std::string expected = c.damage ? "read write-ahead log " + dir.path().string() + ": " + c.message : c.message;
    // Only the start of the error chain is compared, because the text after it can name the
    // segment.
    EXPECT_EQ(opened.error().chain().rfind(expected, 0), 0u) << opened.error().chain();
    EXPECT_EQ(testing::read_file(dir / "0000000001.wal"), first);
  }
}

// Runs of property or label events on one record are applied together;
// the graph and the failures are those of one event at a time.
std::string record_bytes(const InMemoryGraph& g) {
  std::string out;
  // Walks every id ever handed out, deleted ones included. The bar is written even for an absent
  // record, so a gap shifts nothing and cannot be mistaken for a shorter graph.
  for (std::uint64_t id = 0; id < g.next_node_id(); ++id) {
    out += "|";
    if (const store::Blob* blob = g.node_blob(id)) out.append(reinterpret_cast<const char*>(blob->bytes().data()), blob->bytes().size());
  }
  for (std::uint64_t id = 0; id < g.next_relationship_id(); ++id) {
    out += "|";
    if (const store::Blob* blob = g.rel_blob(id)) out.append(reinterpret_cast<const char*>(blob->bytes().data()), blob->bytes().size());
  }
  return out;
}

TEST(WalReplay, RunsOfChangesToOneRecordRebuildTheSameRecords) {
  InMemoryGraph original;
  auto rec = std::make_shared<RecordingRecorder>();
  original.set_mutation_recorder(rec);
  ASSERT_TRUE(original.try_create_node({"A"}, props({{"a", 1}, {"b", 2}})));
  ASSERT_TRUE(original.try_create_node({}, props({{"a", 1}})));
  ASSERT_TRUE(original.create_relationship(0, 1, "T", props({{"a", 1}})));
  // Interleaved runs: keys new to the dictionary out of order, a key set,
  // removed and set again, lists, labels added and removed, the same
  // record's runs split by another record's.
  for (int i = 30; i > 0; --i) ASSERT_TRUE(original.set_node_property(0, "k" + std::to_string(i), PropertyValue(std::int64_t{i})));
  // Removal, set to a list, and removal again, all on one key of one node. Only the order of these
  // events gives the right final state.
  ASSERT_TRUE(original.remove_node_property(0, "a"));
  ASSERT_TRUE(original.set_node_property(0, "a", PropertyValue(std::vector<PropertyValue>{PropertyValue("x")})));
  ASSERT_TRUE(original.remove_node_property(0, "a"));
  // This write to node 1 interrupts the run of changes on node 0, so the next change to "a"
  // belongs to a new run.
  ASSERT_TRUE(original.set_node_property(1, "z", PropertyValue(true)));
  ASSERT_TRUE(original.set_node_property(0, "a", PropertyValue(2.5)));
  ASSERT_TRUE(original.set_relationship_property(0, "m", PropertyValue(std::int64_t{3})));
  ASSERT_TRUE(original.remove_relationship_property(0, "a"));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(original.add_node_label(1, "L" + std::to_string(i)));
  // Takes away the even labels and leaves ten, L1 to L19.
  for (int i = 0; i < 20; i += 2) ASSERT_TRUE(original.remove_node_label(1, "L" + std::to_string(i)));
  // "B" is added before "A" goes, so the node ends with just "B".
  ASSERT_TRUE(original.add_node_label(0, "B"));
  ASSERT_TRUE(original.remove_node_label(0, "A"));
  original.set_mutation_recorder(nullptr);

  InMemoryGraph replayed;
  // The events are copied here, not moved.
  ASSERT_TRUE(replay_into(replayed, rec->events));
  expect_same_graph(replayed, original);
  // Stricter than comparing graphs: the stored bytes must match too, so applying a run in one step
  // may not leave a record laid out differently.
  EXPECT_EQ(record_bytes(replayed), record_bytes(original));
}

TEST(WalReplay, ARunFailsWhereOneEventAtATimeFails) {
  const auto k = [](const char* key) { return store::intern(key); };
  struct Case {
    std::vector<MutationEvent> events;
    const char* text;
  };
  // The indexes in the texts count the node creation that the loop puts in front. In the first
  // case that is 0, the set of "b" 1, the first removal of "a" 2, and the second removal fails as
  // 3.
  const Case cases[] = {
      {{MutationEvent::SetNodeProperty{0, k("b"), 1}, MutationEvent::RemoveNodeProperty{0, k("a")},
        MutationEvent::RemoveNodeProperty{0, k("a")}, MutationEvent::SetNodeProperty{0, k("c"), 1}},
       "WAL replay failed at event 3: missing node 0 for property removal"},
      {{MutationEvent::SetNodeProperty{0, k("b"), 1}, MutationEvent::SetNodeProperty{5, k("b"), 1}},
       "WAL replay failed at event 2: missing node 5 for property set"},
      {{MutationEvent::AddNodeLabel{0, "B"}, MutationEvent::AddNodeLabel{0, "C"}, MutationEvent::AddNodeLabel{0, "B"}},
       "WAL replay failed at event 3: missing node 0 for label add"},
      {{MutationEvent::RemoveNodeLabel{0, "A"}, MutationEvent::RemoveNodeLabel{0, "A"}},
       "WAL replay failed at event 2: missing node 0 for label removal"},
      {{MutationEvent::SetRelationshipProperty{4, k("b"), 1}},
       "WAL replay failed at event 1: missing relationship 4 for property set"},
  };
  for (const auto& c : cases) {
    InMemoryGraph g;
    // Node 0 starts with label "A" and property "a", so the first removal of either works and only
    // the repeated one fails.
    std::vector<MutationEvent> events{MutationEvent::CreateNode{0, {"A"}, props({{"a", 1}})}};
    events.insert(events.end(), c.events.begin(), c.events.end());
    auto r = replay_into(g, std::move(events));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.text);
  }
  // The events of the run before the failing one are applied.
  InMemoryGraph g;
  auto r = replay_into(g, {MutationEvent::CreateNode{0, {}, {}}, MutationEvent::SetNodeProperty{0, k("b"), 1},
                           MutationEvent::RemoveNodeProperty{0, k("x")}, MutationEvent::SetNodeProperty{0, k("c"), 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().event_index, 2u);
  // "b" was set before the failing removal in the same run and has to be kept, while "c" came
  // after it and must not appear.
  EXPECT_TRUE(g.node(0)->properties.get("b"));
  EXPECT_FALSE(g.node(0)->properties.get("c"));
}

}  // namespace
}  // namespace zelk::wal
