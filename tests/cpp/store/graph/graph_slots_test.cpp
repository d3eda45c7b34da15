// Record slots placed at given ids, slot growth and its refusals, adjacency
// upkeep and the id lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "store/graph/graph_test_util.hpp"

namespace zelk::store {
namespace {

using testing::dump;
using testing::props;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::vector<AdjEntry> entries(const InMemoryGraph& g, std::uint64_t node, AdjacencySide side) {
  std::vector<AdjEntry> out;
  if (const AdjList* list = g.adjacency(node, side)) {
    for (const AdjEntry& e : *list) out.push_back(e);
  }
  return out;
}

TEST(GraphSlots, PlacingANodeGrowsSlotsAndAdjacency) {
  InMemoryGraph g;
  ASSERT_EQ(g.ensure_node_slot_checked(10), 10u);
  EXPECT_EQ(g.node_slot_count(), 11u);
  EXPECT_EQ(g.adjacency_len(AdjacencySide::Outgoing), 11u);
  EXPECT_EQ(g.adjacency_len(AdjacencySide::Incoming), 11u);
  EXPECT_EQ(g.node_count(), 0u);

  NodeRecord record{10, {intern("A")}, props({{"k", "v"}})};
  EXPECT_FALSE(g.put_node_at_slot(10, record));
  g.on_node_created(record);
  EXPECT_EQ(g.node_count(), 1u);
  for (std::uint64_t i = 0; i < 10; ++i) EXPECT_FALSE(g.node(i)) << i;
  EXPECT_EQ(g.node(10), record);
  EXPECT_EQ(g.all_node_ids(), std::vector<std::uint64_t>{10});
  EXPECT_EQ(g.node_count_by_label("A"), 1u);

  // Replacing a record hands back the previous block and keeps the count.
  record.properties = props({{"k", "w"}});
  std::optional<Blob> previous = g.put_node_at_slot(10, record);
  ASSERT_TRUE(previous);
  EXPECT_EQ(StoredNode(*previous, g.names(), 10).to_record().properties, props({{"k", "v"}}));
  EXPECT_EQ(g.node_count(), 1u);
  // An id with a slot already does not grow anything.
  ASSERT_EQ(g.ensure_node_slot_checked(3), 3u);
  EXPECT_EQ(g.node_slot_count(), 11u);
}

TEST(GraphSlots, PuttingIntoAMissingSlotIsABrokenInvariant) {
  InMemoryGraph g;
  EXPECT_THROW(g.put_node_at_slot(0, NodeRecord{}), InternalError);
  EXPECT_THROW(g.put_rel_at_slot(0, RelationshipRecord{}), InternalError);
}

TEST(GraphSlots, AbsurdIdsAreRefusedWithNothingChanged) {
  InMemoryGraph g;
  ASSERT_TRUE(g.try_create_node({}, {}));
  const std::string before = dump(g);
  struct Case {
    std::uint64_t id;
    bool node;
    std::string message_start;
  };
  const std::uint64_t huge = std::uint64_t{1} << 40;  // dense slots: tens of terabytes
  const Case cases[] = {
      {kMax, true, "node id 18446744073709551615 leaves no valid slab slot"},
      {kMax, false, "relationship id 18446744073709551615 leaves no valid slab slot"},
      {(std::uint64_t{1} << 60) - 1, true,
       "node id 1152921504606846975 requires 1152921504606846976 slots, but allocation failed: "
       "capacity overflow"},
      {(std::uint64_t{1} << 60) + 5, false,
       "relationship id 1152921504606846981 requires 1152921504606846982 slots, but allocation "
       "failed: capacity overflow"},
      {huge, true,
       "node id 1099511627776 requires 1099511627777 slots, but allocation failed: 1099511627777 "
       "slots of 32 bytes exceed the "},
      {huge * 8, false,
       "relationship id 8796093022208 requires 8796093022209 slots, but allocation failed: "
       "8796093022209 slots of 12 bytes exceed the "},
  };
  for (const Case& c : cases) {
    auto result = c.node ? g.ensure_node_slot_checked(c.id) : g.ensure_rel_slot_checked(c.id);
    ASSERT_FALSE(result) << c.id;
    EXPECT_EQ(result.error().substr(0, c.message_start.size()), c.message_start);
    EXPECT_EQ(dump(g), before);
  }
}

TEST(GraphSlots, BumpingTheRelationshipCounter) {
  InMemoryGraph g;
  ASSERT_TRUE(g.bump_next_rel_id_past(4));
  EXPECT_EQ(g.next_relationship_id(), 5u);
  ASSERT_TRUE(g.bump_next_rel_id_past(2));
  EXPECT_EQ(g.next_relationship_id(), 5u);
  ASSERT_TRUE(g.bump_next_rel_id_past(5));
  EXPECT_EQ(g.next_relationship_id(), 6u);
  auto refused = g.bump_next_rel_id_past(kMax);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "relationship id 18446744073709551615 leaves no valid next relationship id");
  EXPECT_EQ(g.next_relationship_id(), 6u);
}

TEST(GraphSlots, CountersOnlyGrow) {
  InMemoryGraph g;
  g.try_create_node({}, props({{"k", 1}}));
  g.try_create_node({}, {});
  g.raise_next_node_id(0);  // a lower value would hand out live ids again
  EXPECT_EQ(g.next_node_id(), 2u);
  EXPECT_EQ(g.try_create_node({}, {})->id, 2u);
  EXPECT_EQ(g.node(0)->properties, props({{"k", 1}}));
  g.raise_next_node_id(10);
  EXPECT_EQ(g.try_create_node({}, {})->id, 10u);
  EXPECT_EQ(g.node_slot_count(), 11u);
  EXPECT_EQ(g.all_node_ids(), (std::vector<std::uint64_t>{0, 1, 2, 10}));
  g.raise_next_relationship_id(5);
  g.raise_next_relationship_id(3);
  EXPECT_EQ(g.create_relationship(0, 1, "T", {})->id, 5u);
}

TEST(GraphSlots, PlacedRelationshipsAndAdjacency) {
  InMemoryGraph g;
  ASSERT_TRUE(g.ensure_node_slot_checked(1));
  g.put_node_at_slot(0, NodeRecord{0, {}, {}});
  g.put_node_at_slot(1, NodeRecord{1, {}, {}});
  ASSERT_TRUE(g.ensure_rel_slot_checked(7));
  RelationshipRecord loop{7, 1, 1, intern("SELF"), props({{"w", 1.5}})};
  g.put_rel_at_slot(7, loop);
  g.on_relationship_created(loop);
  ASSERT_TRUE(g.bump_next_rel_id_past(7));
  EXPECT_EQ(g.relationship_count(), 1u);
  EXPECT_EQ(g.next_relationship_id(), 8u);
  EXPECT_EQ(g.rel_at(7)->to_record(), loop);
  // A self-loop has one entry in each list of its node.
  EXPECT_EQ(entries(g, 1, AdjacencySide::Outgoing), (std::vector<AdjEntry>{{1, 7, 0}}));
  EXPECT_EQ(entries(g, 1, AdjacencySide::Incoming), (std::vector<AdjEntry>{{1, 7, 0}}));
  EXPECT_EQ(g.relationships_by_type().at("SELF").to_vec(), std::vector<std::uint64_t>{7});
}

TEST(GraphSlots, AdjacencyPushAndRemove) {
  InMemoryGraph g;
  // Pushing to a node past the slots grows them first.
  g.adjacency_push(4, AdjacencySide::Outgoing, {1, 10, 0});
  EXPECT_EQ(g.node_slot_count(), 5u);
  EXPECT_EQ(g.adjacency_len(AdjacencySide::Incoming), 5u);
  g.adjacency_push(4, AdjacencySide::Outgoing, {2, 11, 0});
  g.adjacency_push(4, AdjacencySide::Outgoing, {3, 12, 1});
  // Absent relationship: unchanged. Middle entry: the others keep order.
  g.adjacency_remove(4, AdjacencySide::Outgoing, 99);
  g.adjacency_remove(9, AdjacencySide::Outgoing, 10);  // past the lists: nothing
  EXPECT_EQ(entries(g, 4, AdjacencySide::Outgoing).size(), 3u);
  g.adjacency_remove(4, AdjacencySide::Outgoing, 11);
  EXPECT_EQ(entries(g, 4, AdjacencySide::Outgoing),
            (std::vector<AdjEntry>{{1, 10, 0}, {3, 12, 1}}));
  // A refused slot growth pushes nothing.
  g.adjacency_push(kMax, AdjacencySide::Outgoing, {1, 1, 0});
  EXPECT_EQ(g.node_slot_count(), 5u);
}

TEST(GraphSlots, LabelIdLists) {
  InMemoryGraph g;
  for (std::uint64_t id : {1, 2, 3}) g.insert_node_label_index(id, "L");
  g.remove_node_label_index(9, "L");        // absent id: unchanged
  g.remove_node_label_index(1, "Unknown");  // absent label: nothing
  EXPECT_EQ(g.nodes_by_label().at("L").to_vec(), (std::vector<std::uint64_t>{1, 2, 3}));
  // Removal moves the last id into the freed position.
  g.remove_node_label_index(1, "L");
  EXPECT_EQ(g.nodes_by_label().at("L").to_vec(), (std::vector<std::uint64_t>{3, 2}));
  g.remove_node_label_index(2, "L");
  g.remove_node_label_index(3, "L");
  // The last id gone, the label's entry goes.
  EXPECT_FALSE(g.nodes_by_label().contains("L"));
  EXPECT_EQ(g.node_count_by_label("L"), 0u);
}

TEST(GraphSlots, NodesOfSeveralLabelsKeepAPositionPerLabel) {
  InMemoryGraph g;
  for (std::uint64_t id : {0, 1, 2}) {
    for (const char* label : {"A", "B", "C"}) g.insert_node_label_index(id, label);
  }
  EXPECT_TRUE(g.id_list_positions_hold());
  g.remove_node_label_index(0, "B");
  g.remove_node_label_index(1, "A");
  EXPECT_TRUE(g.id_list_positions_hold());
  EXPECT_EQ(g.nodes_by_label().at("A").to_vec(), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(g.nodes_by_label().at("B").to_vec(), (std::vector<std::uint64_t>{2, 1}));
  // A copy keeps its own positions.
  InMemoryGraph copy = g.clone();
  copy.remove_node_label_index(2, "C");
  g.remove_node_label_index(0, "C");
  EXPECT_TRUE(copy.id_list_positions_hold());
  EXPECT_TRUE(g.id_list_positions_hold());
  EXPECT_EQ(copy.nodes_by_label().at("C").to_vec(), (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(g.nodes_by_label().at("C").to_vec(), (std::vector<std::uint64_t>{2, 1}));
}

TEST(GraphSlots, RemovalFromALongListFindsIdsInLaterChunks) {
  InMemoryGraph g;
  for (std::uint64_t id = 0; id < 2000; ++id) g.insert_node_label_index(id, "L");
  g.remove_node_label_index(1500, "L");
  std::vector<std::uint64_t> ids = g.nodes_by_label().at("L").to_vec();
  ASSERT_EQ(ids.size(), 1999u);
  EXPECT_EQ(ids[1500], 1999u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 1500u), 0);
}

// The id lists as a swap-remove model sees them: removing an id moves the
// last id into its place.
void model_remove(std::vector<std::uint64_t>& list, std::uint64_t id) {
  auto it = std::find(list.begin(), list.end(), id);
  if (it == list.end()) return;
  *it = list.back();
  list.pop_back();
}

TEST(GraphSlots, ListsMadeInIdOrderKeepNoPositions) {
  InMemoryGraph g;
  for (std::uint64_t i = 0; i < 3000; ++i) ASSERT_TRUE(g.try_create_node({"L"}, {}));
  for (std::uint64_t i = 0; i < 3000; ++i) ASSERT_TRUE(g.create_relationship(i, (i * 7) % 3000, "T", {}));
  EXPECT_EQ(g.kept_position_chunks(), 0u);
  EXPECT_TRUE(g.id_list_positions_hold());
  // The second label's list starts at id 1000 and is dense from there too.
  for (std::uint64_t i = 1000; i < 1600; ++i) ASSERT_TRUE(g.add_node_label(i, "M"));
  EXPECT_EQ(g.kept_position_chunks(), 0u);
  // An id out of order starts keeping positions for the ids after it.
  ASSERT_TRUE(g.add_node_label(5, "M"));
  ASSERT_TRUE(g.add_node_label(1600, "M"));
  EXPECT_GT(g.kept_position_chunks(), 0u);
  EXPECT_TRUE(g.id_list_positions_hold());
}

// Removals cut the dense prefix: the ids that fall out of it keep their
// positions from then on, and every list keeps the swap-remove order, on
// the graph and on copies taken along the way, which stay isolated.
TEST(GraphSlots, RemovalsFromDenseListsKeepTheOrderAndThePositions) {
  InMemoryGraph g;
  constexpr std::uint64_t kNodes = 2500;
  std::vector<std::uint64_t> label_model;
  std::vector<std::uint64_t> type_model;
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    ASSERT_TRUE(g.try_create_node({"L"}, {}));
    label_model.push_back(i);
  }
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    ASSERT_TRUE(g.create_relationship(i, kNodes - 1 - i, "T", {}));
    type_model.push_back(i);
  }
  const auto check = [](const InMemoryGraph& graph, const std::vector<std::uint64_t>& labels,
                        const std::vector<std::uint64_t>& types) {
    ASSERT_TRUE(graph.id_list_positions_hold());
    ASSERT_EQ(graph.nodes_by_label().at("L").to_vec(), labels);
    ASSERT_EQ(graph.relationships_by_type().at("T").to_vec(), types);
  };
  std::mt19937_64 rng(7);
  InMemoryGraph before_removals = g.clone();
  // Removing the last id leaves the prefix whole; then ids from the middle,
  // the front and at random.
  std::vector<std::uint64_t> order = {kNodes - 1, 1200, 0, 1199, 1201, 2000};
  for (int i = 0; i < 60; ++i) order.push_back(rng() % (kNodes - 1));
  std::optional<InMemoryGraph> midway;
  std::vector<std::uint64_t> midway_labels;
  std::vector<std::uint64_t> midway_types;
  for (std::size_t step = 0; step < order.size(); ++step) {
    const std::uint64_t id = order[step];
    if (std::find(type_model.begin(), type_model.end(), id) != type_model.end()) {
      ASSERT_TRUE(g.delete_relationship(id));
      model_remove(type_model, id);
    }
    if (std::find(label_model.begin(), label_model.end(), id) != label_model.end()) {
      ASSERT_TRUE(g.remove_node_label(id, "L"));
      model_remove(label_model, id);
    }
    if (step == 3) {
      midway = g.clone();
      midway_labels = label_model;
      midway_types = type_model;
    }
    check(g, label_model, type_model);
  }
  check(*midway, midway_labels, midway_types);
  // Writes on the copy leave the graph as it is.
  ASSERT_TRUE(midway->remove_node_label(1500, "L"));
  model_remove(midway_labels, 1500);
  check(*midway, midway_labels, midway_types);
  check(g, label_model, type_model);
  std::vector<std::uint64_t> all(kNodes);
  for (std::uint64_t i = 0; i < kNodes; ++i) all[i] = i;
  check(before_removals, all, all);
  EXPECT_EQ(before_removals.kept_position_chunks(), 0u);
}

TEST(GraphSlots, NormalizeLabels) {
  const std::vector<std::string> raw = {"A", " A ", "", "B", "\t\u00a0B\u3000", "  ", "A B"};
  EXPECT_EQ(InMemoryGraph::normalize_labels(raw), Labels({intern("A"), intern("B"), intern("A B")}));
  EXPECT_EQ(trim_unicode_white_space("\u2028x\u205f"), "x");
  EXPECT_EQ(trim_unicode_white_space("\u00e9"), "\u00e9");  // not white space
}

}  // namespace
}  // namespace zelk::store
