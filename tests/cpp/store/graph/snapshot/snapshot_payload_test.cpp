// Snapshot payload: building one from a graph and rebuilding the graph from
// it, the refusals of a bad payload (each leaving the receiver as it was),
// and the observers across a load.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

#include "store/intern.hpp"
#include "store/graph/snapshot.hpp"
#include "store/random_values.hpp"
#include "store/graph/snapshot/snapshot_test_util.hpp"

namespace zelk::store {
namespace {

using testing::props;
using testing::reads;
using testing::RecordingRecorder;
using testing::RecordingSink;
using testing::text_of;

// Checks that a graph turned into a payload and loaded into another graph reads the same and hands
// out the same next ids. Most graphs come from a builder that leaves deleted ids behind, or from
// seeded random steps, and are compared through text renderings of what they hold. Refusals start
// from a small valid payload, damage one thing in it and load it into a receiver whose contents
// and observers were noted beforehand. The remaining tests cover sparse ids, observers after a
// successful load, clones taken before one, and the texts of the error type.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A value of every kind, each under its own key.
PropertyMap every_kind(std::uint64_t seed) {
  testing::RandomValues values(seed);
  PropertyMap out;
  // The counter is cast straight to the kind, so the bound of 16 must match the number of kinds; a
  // kind added beyond it would go untested until the bound is raised.
  for (int k = 0; k < 16; ++k) {
    auto kind = static_cast<PropertyValue::Kind>(k);
    out.insert(intern("k" + std::to_string(k)), values.of_kind(kind, 3));
  }
  return out;
}

// Nodes with no, one and several labels, relationships of several types
// with a self-loop and parallel relationships, values of every kind, and
// deleted records leaving holes below both counters.
InMemoryGraph sample_graph() {
  InMemoryGraph g;
  for (int i = 0; i < 12; ++i) {
    // The two conditions overlap to give each mix: node 0 gets no label, node 1 both, node 2 only
    // Person and node 9 only Admin.
    std::vector<std::string> labels;
    if (i % 3 != 0) labels.push_back("Person");
    if (i % 4 == 1) labels.push_back("Admin");
    g.try_create_node(labels, i % 2 == 0 ? every_kind(i) : props({{"name", "n" + std::to_string(i)}}));
  }
  // Relationship ids equal i here, so later lines can name them: 2 runs from node 2 to 11, 6 from
  // 6 to 7, and 7 from 7 to 0. No i maps to itself under (i * 5 + 1) % 12, which is why the
  // self-loop is added separately.
  for (std::uint64_t i = 0; i < 12; ++i) {
    g.create_relationship(i, (i * 5 + 1) % 12, i % 2 ? "KNOWS" : "LIKES",
                          props({{"w", static_cast<std::int64_t>(i)}}));
  }
  g.create_relationship(3, 3, "SELF", every_kind(99));
  // With relationship 3, which also runs from 3 to 4 as KNOWS, these make three parallel
  // relationships: ids 3, 13 and 14.
  g.create_relationship(3, 4, "KNOWS", {});
  g.create_relationship(3, 4, "KNOWS", {});
  // Takes relationships 6 and 7 along with the node, so holes appear in both id ranges; the next
  // line adds a hole at relationship 2.
  g.detach_delete_node(7);
  g.delete_relationship(2);
  g.remove_node_label(5, "Admin");
  g.set_node_property(2, "name", PropertyValue("renamed"));
  // Trailing holes: the counters stand above every live id.
  const auto tail = g.try_create_node({"Person"}, {});
  // The tail node had id 12 and the relationship made next has id 15. Deleting both leaves the
  // counters at 13 and 16, while the highest live ids are 11 and 14; the round-trip test relies on
  // these numbers.
  g.delete_node(tail->id);
  const auto rel = g.create_relationship(0, 1, "KNOWS", {});
  g.delete_relationship(rel->id);
  return g;
}

TEST(SnapshotPayload, RoundTripKeepsEveryReadAndCounter) {
  InMemoryGraph source = sample_graph();
  const SnapshotPayload payload = source.snapshot_payload();

  // The payload lists the live records in ascending id with the counters.
  ASSERT_EQ(payload.nodes.size(), source.node_count());
  ASSERT_EQ(payload.relationships.size(), source.relationship_count());
  EXPECT_TRUE(std::is_sorted(payload.nodes.begin(), payload.nodes.end(),
                             [](const auto& a, const auto& b) { return a.id < b.id; }));
  // Twelve nodes and the deleted tail make 13; twelve looped relationships, three added by hand
  // and the deleted last one make 16. A counter derived from the highest live id would give 12 and
  // 15 instead.
  EXPECT_EQ(payload.next_node_id, 13u);
  EXPECT_EQ(payload.next_relationship_id, 16u);
  EXPECT_EQ(payload.nodes.back().id, 11u);

  InMemoryGraph loaded;
  auto meta = loaded.load_snapshot_payload(payload);
  ASSERT_TRUE(meta.has_value()) << meta.error().display();
  EXPECT_EQ(*meta, (SnapshotMeta{1, payload.nodes.size(), payload.relationships.size(), {}}));
  EXPECT_EQ(reads(loaded), reads(source));
  // Building a second payload from the loaded graph also catches differences that the comparison
  // of reads might not show.
  EXPECT_EQ(text_of(loaded.snapshot_payload()), text_of(payload));
  EXPECT_TRUE(loaded.id_list_positions_hold());

  // Ids freed by deletions are not handed out again.
  EXPECT_EQ(loaded.try_create_node({}, {})->id, 13u);
  EXPECT_EQ(loaded.create_relationship(0, 0, "T", {})->id, 16u);
  // The loaded graph goes on like the source under the same writes.
  source.try_create_node({}, {});
  source.create_relationship(0, 0, "T", {});
  for (InMemoryGraph* g : {&source, &loaded}) {
    g->delete_relationship(0);
    g->set_relationship_property(1, "w", PropertyValue(7));
    g->add_node_label(0, "Admin");
    // Node 3 carries the self-loop, the parallel relationships to node 4 and the incoming
    // relationship 10, so this removal exercises the adjacency rebuilt by the load in both
    // directions.
    g->detach_delete_node(3);
  }
  EXPECT_EQ(reads(loaded), reads(source));
}

TEST(SnapshotPayload, EmptyPayloadLoadsEmptyGraph) {
  InMemoryGraph g = sample_graph();
  auto meta = g.load_snapshot_payload(SnapshotPayload{});
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->node_count, 0u);
  EXPECT_EQ(meta->relationship_count, 0u);
  EXPECT_EQ(reads(g), reads(InMemoryGraph()));
  // The receiver's own counter stood at 13, so an id of 0 shows that the load replaces the
  // counters instead of keeping the larger one.
  EXPECT_EQ(g.try_create_node({}, {})->id, 0u);
}

// Random graphs with random values and deletions survive the round trip.
TEST(SnapshotPayload, RandomGraphsRoundTrip) {
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    testing::RandomValues rv(seed);
    InMemoryGraph g;
    const char* labels[] = {"A", "B", "C"};
    const char* keys[] = {"x", "y", "z"};
    for (int step = 0; step < 400; ++step) {
      // Kept at 1 or more so that the draws below have a non-empty range while no node has been
      // made. Ids drawn from it may belong to deleted or not yet made nodes; such writes may fail,
      // and their results are deliberately not checked.
      const std::uint64_t n = std::max<std::uint64_t>(g.next_node_id(), 1);
      // Out of 11 equal choices, 3 create a node, 4 a relationship, 2 set a property, 1 removes a
      // node and 1 a relationship, so graphs grow while still gathering holes.
      const std::uint64_t pick = rv.below(11);
      if (pick < 3) {
        std::vector<std::string> ls;
        for (const char* l : labels) {
          if (rv.below(2)) ls.emplace_back(l);
        }
        PropertyMap p;
        for (const char* k : keys) {
          if (rv.below(2)) p.insert(intern(k), rv.any(2));
        }
        g.try_create_node(ls, std::move(p));
      } else if (pick < 7) {
        g.create_relationship(rv.below(n), rv.below(n), labels[rv.below(3)],
                              props({{keys[rv.below(3)], rv.any(2)}}));
      } else if (pick < 9) {
        g.set_node_property(rv.below(n), keys[rv.below(3)], rv.any(2));
      } else if (pick < 10) {
        g.detach_delete_node(rv.below(n));
      } else {
        g.delete_relationship(rv.below(std::max<std::uint64_t>(g.next_relationship_id(), 1)));
      }
    }
    // Guards against a run in which most writes failed: a nearly empty graph would pass the
    // comparison while proving little.
    ASSERT_GT(g.node_count(), 40u);
    ASSERT_GT(g.relationship_count(), 10u);
    InMemoryGraph loaded;
    ASSERT_TRUE(loaded.load_snapshot_payload(g.snapshot_payload()).has_value());
    ASSERT_EQ(reads(loaded), reads(g)) << "seed " << seed;
  }
}

// The receiver of every failing load: a small graph with both observers.
struct Receiver {
  InMemoryGraph graph;
  std::shared_ptr<RecordingRecorder> recorder = std::make_shared<RecordingRecorder>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::string before;

  Receiver() {
    graph.try_create_node({"Old"}, props({{"v", 1}}));
    graph.create_relationship(0, 0, "OLD", {});
    // The observers are attached only after the graph is filled; otherwise these creations would
    // be recorded and the check for no events would fail on every refusal.
    graph.set_mutation_recorder(recorder);
    graph.set_deleted_record_sink(sink);
    before = testing::dump(graph);
  }

  // Besides the contents, it checks that the very same observer objects are still attached and
  // that neither was told anything, so a load that is undone halfway through would show up too.
  void expect_unchanged() const {
    EXPECT_EQ(testing::dump(graph), before);
    EXPECT_EQ(graph.mutation_recorder(), recorder);
    EXPECT_EQ(graph.deleted_record_sink(), sink);
    EXPECT_TRUE(recorder->events.empty());
    EXPECT_TRUE(sink->calls.empty());
  }
};

NodeRecord node(std::uint64_t id, std::initializer_list<std::string_view> labels = {}) {
  NodeRecord r;
  r.id = id;
  // Labels are taken as given, repeats included, because the duplicate-label cases need a record
  // that a graph would not produce by itself.
  for (std::string_view l : labels) r.labels.push_back(intern(l));
  return r;
}

RelationshipRecord rel(std::uint64_t id, std::uint64_t src, std::uint64_t dst) {
  RelationshipRecord r;
  r.id = id;
  r.src = src;
  r.dst = dst;
  r.rel_type = intern("R");
  return r;
}

// Three nodes, one relationship, counters above them.
SnapshotPayload small_payload() {
  SnapshotPayload p;
  p.nodes = {node(0), node(1), node(2)};
  p.relationships = {rel(0, 0, 1)};
  // Ids 3 and 4 lie below this counter without a record, which lets the cases below reach the
  // missing-end refusals instead of failing on the range of an id.
  p.next_node_id = 5;
  p.next_relationship_id = 3;
  return p;
}

PropertyValue nested_lists(std::size_t levels) {
  PropertyValue v(std::int64_t{1});
  // Wraps from the inside out: 0 levels give the bare integer, 2 give a list holding a list
  // holding 1.
  for (std::size_t i = 0; i < levels; ++i) v = PropertyValue(PropertyValue::List{std::move(v)});
  return v;
}

TEST(SnapshotPayload, RefusalsLeaveTheReceiverUnchanged) {
  const std::string kMaxText = std::to_string(kMax);
  // The allowance depends on the machine, so the expected text is computed here; the few records
  // in these payloads do not raise it.
  const std::string kAllowedText =
      std::to_string(std::max(kSnapshotFreeSlots, snapshot_slot_allowance()));
  struct Case {
    std::function<void(SnapshotPayload&)> damage;
    std::string message;
  };
  // Each case damages one aspect, and its message also fixes which check comes first. A node id of
  // kMax is not below the counter 5 either, yet the slot message is expected; likewise an end of
  // kMax is reported as having no slot, not as a missing node.
  const std::vector<Case> cases = {
      {[](SnapshotPayload& p) { p.next_node_id = kMax; },
       "next node id " + kMaxText + " leaves no valid slab slot"},
      {[](SnapshotPayload& p) { p.next_relationship_id = kMax; },
       "next relationship id " + kMaxText + " leaves no valid slab slot"},
      {[](SnapshotPayload& p) { p.nodes[1].id = kMax; }, "node " + kMaxText + " leaves no valid slab slot"},
      {[](SnapshotPayload& p) { p.nodes[1].id = 5; }, "node id 5 is not below next node id 5"},
      {[](SnapshotPayload& p) { p.relationships[0].id = kMax; },
       "relationship " + kMaxText + " leaves no valid slab slot"},
      {[](SnapshotPayload& p) { p.relationships[0].id = 3; },
       "relationship id 3 is not below next relationship id 3"},
      {[](SnapshotPayload& p) { p.relationships[0].src = kMax; },
       "relationship source node " + kMaxText + " leaves no valid slab slot"},
      {[](SnapshotPayload& p) { p.relationships[0].dst = kMax; },
       "relationship target node " + kMaxText + " leaves no valid slab slot"},
      {[](SnapshotPayload& p) { p.nodes[2].id = 1; }, "duplicate node id 1 in snapshot payload"},
      {[](SnapshotPayload& p) { p.relationships.push_back(rel(0, 1, 2)); },
       "duplicate relationship id 0 in snapshot payload"},
      // Below the node counter, but no record holds it.
      {[](SnapshotPayload& p) { p.relationships.push_back(rel(1, 0, 4)); },
       "relationship 1 references missing target node 4"},
      {[](SnapshotPayload& p) { p.relationships.push_back(rel(1, 3, 0)); },
       "relationship 1 references missing source node 3"},
      // Ids far beyond what the records can pay for, and beyond the share of
      // memory any payload may claim for empty slots, are not allocated.
      {[](SnapshotPayload& p) {
         // The counter has to be raised as well, or the id would be refused for not being below 5.
         // The slots needed follow the highest id plus one, not the counter.
         p.next_node_id = 50'000'000'000;
         p.nodes[2].id = 40'000'000'000;
       },
       "node id 40000000000 needs 40000000001 slots, but 3 node records allow at most " + kAllowedText},
      {[](SnapshotPayload& p) {
         // The largest counter that passes the slot check, with the largest id below it, so the id
         // plus one still fits in 64 bits.
         p.next_relationship_id = kMax - 1;
         p.relationships[0].id = kMax - 2;
       },
       "relationship id " + std::to_string(kMax - 2) + " needs " + std::to_string(kMax - 1) +
           " slots, but 1 relationship records allow at most " + kAllowedText},
      {[](SnapshotPayload& p) { p.nodes[1] = node(1, {"A", "B", "A"}); },
       "node 1 carries label `A` twice"},
      {[](SnapshotPayload& p) {
         // L3 stands at places 3 and 10 of eleven labels, so comparing only neighbours would miss
         // the repeat.
         p.nodes[1] = node(1, {"L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8", "L9", "L3"});
       },
       "node 1 carries label `L3` twice"},
      {[](SnapshotPayload& p) { p.nodes[2].properties.insert(intern("deep"), nested_lists(1001)); },
       "node 2 property `deep`: property value nesting exceeds 1000 levels"},
      {[](SnapshotPayload& p) {
         // The map itself counts as a level: one map around 1000 lists makes 1001, one more than
         // is accepted.
         PropertyValue::Map m;
         m.emplace("a", nested_lists(1000));
         p.relationships[0].properties.insert(intern("deep"), PropertyValue(std::move(m)));
       },
       "relationship 0 property `deep`: property value nesting exceeds 1000 levels"},
  };
  for (const Case& c : cases) {
    SnapshotPayload payload = small_payload();
    c.damage(payload);
    // A fresh receiver for each case, so a change left by one refusal cannot hide in or spoil the
    // next.
    Receiver r;
    auto result = r.graph.load_snapshot_payload(std::move(payload));
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error(), SnapshotError::decode(c.message));
    r.expect_unchanged();
  }
  // The undamaged payload loads, and 1000 levels of nesting are accepted.
  SnapshotPayload payload = small_payload();
  // Exactly at the limit, the counterpart of the 1001-level cases above.
  payload.nodes[0].properties.insert(intern("deep"), nested_lists(1000));
  InMemoryGraph g;
  ASSERT_TRUE(g.load_snapshot_payload(payload).has_value());
  EXPECT_EQ(g.node(0)->properties, payload.nodes[0].properties);
}

TEST(SnapshotPayload, SparseIdsWithinTheAllowanceLoad) {
  // One record may sit anywhere below the free allowance; past it, each
  // record pays for kSnapshotSlotsPerRecord slots.
  SnapshotPayload p;
  // The highest id plus one equals the free allowance exactly. The counter set next lies beyond
  // it, which is accepted because slots are made for records, not for the counter.
  p.nodes = {node(kSnapshotFreeSlots - 1)};
  p.next_node_id = kSnapshotFreeSlots + 10;
  InMemoryGraph g;
  ASSERT_TRUE(g.load_snapshot_payload(p).has_value());
  EXPECT_EQ(g.node_slot_count(), kSnapshotFreeSlots);
  EXPECT_EQ(g.try_create_node({}, {})->id, kSnapshotFreeSlots + 10);

  p.nodes.clear();
  const std::uint64_t records = 2048;
  // The last id is 2047 * kSnapshotSlotsPerRecord, so the slots needed stay within the 2048 shares
  // that the records pay for.
  for (std::uint64_t i = 0; i < records; ++i) p.nodes.push_back(node(i * kSnapshotSlotsPerRecord));
  p.next_node_id = records * kSnapshotSlotsPerRecord;
  EXPECT_TRUE(g.load_snapshot_payload(p).has_value());

  // A graph that kept one record of two million created still loads: its
  // empty slots fit the machine's allowance, as they did in the graph that
  // was saved.
  const std::uint64_t far = 2 * kSnapshotFreeSlots;
  // The rest of the test rests on this: the record below needs `far` slots, twice the free
  // allowance, so the machine's allowance has to cover them.
  ASSERT_GT(snapshot_slot_allowance(), far);
  p.nodes = {node(far - 1)};
  p.next_node_id = far;
  ASSERT_TRUE(g.load_snapshot_payload(p).has_value());
  EXPECT_TRUE(g.node(far - 1).has_value());
}

TEST(SnapshotPayload, LoadMovesTheRecorderAndDropsTheSink) {
  Receiver r;
  SnapshotPayload payload = sample_graph().snapshot_payload();
  ASSERT_TRUE(r.graph.load_snapshot_payload(payload).has_value());
  // Loading itself records nothing and hands nothing to the old sink.
  EXPECT_TRUE(r.recorder->events.empty());
  EXPECT_TRUE(r.sink->calls.empty());
  EXPECT_EQ(r.graph.mutation_recorder(), r.recorder);
  EXPECT_EQ(r.graph.deleted_record_sink(), nullptr);
  // Relationship 0 is live in the loaded graph, so deleting it shows both outcomes at once: the
  // moved recorder hears of it and the dropped sink does not.
  r.graph.delete_relationship(0);
  EXPECT_EQ(r.recorder->kinds(), std::vector{MutationEvent::Kind::DeleteRelationship});
  EXPECT_TRUE(r.sink->calls.empty());
}

TEST(SnapshotPayload, OlderCopiesKeepTheirVersion) {
  InMemoryGraph g = sample_graph();
  const InMemoryGraph copy = g.clone();
  const std::string before = reads(copy);
  ASSERT_TRUE(g.load_snapshot_payload(small_payload()).has_value());
  EXPECT_EQ(reads(copy), before);
  // Confirms that the load took effect; without it, an unchanged copy would prove nothing.
  EXPECT_EQ(g.node_count(), 3u);
}

TEST(SnapshotError, Renderings) {
  const SnapshotError decode = SnapshotError::decode("bad \"x\"");
  EXPECT_EQ(decode.kind(), SnapshotError::Kind::Decode);
  EXPECT_EQ(decode.display(), "snapshot payload could not be decoded: bad \"x\"");
  // The debug form quotes the message and escapes its inner quotes, while the display form above
  // gives it as it is.
  EXPECT_EQ(decode.debug(), "Decode(\"bad \\\"x\\\"\")");
  EXPECT_TRUE(decode.causes().empty());
  EXPECT_EQ(SnapshotError::encode("e").display(), "snapshot payload could not be encoded: e");
  EXPECT_EQ(SnapshotError::encode("e").debug(), "Encode(\"e\")");
  const util::IoError cause = util::IoError::from_errno(ENOENT);
  const SnapshotError io = SnapshotError::io(cause);
  EXPECT_EQ(io.kind(), SnapshotError::Kind::Io);
  EXPECT_EQ(io.display(), "snapshot I/O error: " + cause.display());
  EXPECT_EQ(io.debug(), "Io(" + cause.debug() + ")");
  EXPECT_EQ(io.causes(), std::vector<std::string>{cause.display()});
  ASSERT_TRUE(io.io_cause().has_value());
  EXPECT_EQ(io.io_cause()->kind, util::IoErrorKind::NotFound);
  // The highest counter accepted; kMax itself is refused in the cases above.
  EXPECT_EQ(validate_next_id("node", kMax - 1), (std::expected<void, SnapshotError>()));
}

}  // namespace
}  // namespace zelk::store
